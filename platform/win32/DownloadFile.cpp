#include "platform/DownloadFile.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/Process.h"
#include "platform/win32/FileOwner.h"
#include "platform/win32/Handle.h"
#include "platform/win32/OwnerOnlySecurity.h"
#include "platform/win32/SystemError.h"
#include "platform/win32/WideText.h"
#include "platform/win32/WinApi.h"

namespace ovt::platform {

namespace {

/** Opens the folder itself, never what a link there leads to, to look at its kind and owner. While
 *  the handle is open nobody can rename or delete the folder, so the file goes where we looked. */
CHandle OpenFolder(const std::string& folder)
{
    return CHandle(CreateFileW(Widen(folder).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

bool IsFolderWithoutLink(HANDLE folder)
{
    BY_HANDLE_FILE_INFORMATION information{};
    return GetFileInformationByHandle(folder, &information) &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

} // namespace

struct CDownloadFile::SImpl
{
    /// Writing: read, write and delete access, shared for reading only, so nobody else may write,
    /// rename or delete the file. Prepared to run: read and delete access, shared the same way.
    CHandle file;
    /// While the file is written: read access for ReadAt, with a file pointer of its own, so that a
    /// read on another thread does not move where the writes go.
    CHandle reader;
};

CDownloadFile::CDownloadFile() : m_pImpl(std::make_unique<SImpl>()) {}

CDownloadFile::~CDownloadFile() = default;

bool CDownloadFile::Fail()
{
    m_nLastError = static_cast<int>(GetLastError());
    return false;
}

bool CDownloadFile::Refuse(int nError, std::string text)
{
    m_nLastError = nError;
    m_strRefusal = std::move(text);
    return false;
}

std::string CDownloadFile::LastErrorText() const
{
    return m_strRefusal.empty() ? DescribeSystemError(static_cast<unsigned long>(m_nLastError)) : m_strRefusal;
}

bool CDownloadFile::MakeFolder(const std::string& folder)
{
    COwnerOnlySecurity security;
    return CreateDirectoryW(Widen(folder).c_str(), security.Attributes()) != 0;
}

bool CDownloadFile::Create(const std::string& folder, const std::string& name)
{
    Remove();
    m_strRefusal.clear();
    const CHandle folderHandle = OpenFolder(folder);
    if (!folderHandle.IsValid())
        return Fail();
    if (!IsFolderWithoutLink(folderHandle.Get())) {
        // A folder that is a link (a junction or a symbolic link) could lead anywhere.
        const DWORD error = GetLastError();
        m_nLastError = static_cast<int>(error == ERROR_SUCCESS ? ERROR_CANT_ACCESS_FILE : error);
        return false;
    }
    // Its owner could read, swap or delete whatever we put there.
    const std::string owner = OwnerOf(folderHandle.Get());
    if (owner.empty())
        return Refuse(ERROR_ACCESS_DENIED, "the owner of the folder " + folder + " cannot be read");
    if (owner != CurrentUserSid())
        return Refuse(ERROR_ACCESS_DENIED, "the folder " + folder + " belongs to another user (" + owner + ")");
    const bool bSeparator = !folder.empty() && folder.back() != '\\' && folder.back() != '/';
    const std::string path = folder + (bSeparator ? "\\" : "") + name;
    const std::wstring widePath = Widen(path);
    // Whatever stands at the name (an old download) goes; the new file is made only where nothing
    // stands, so a link put there meanwhile makes the creation fail instead of being followed.
    DeleteFileW(widePath.c_str());
    COwnerOnlySecurity security;
    m_pImpl->file = CHandle(CreateFileW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                        security.Attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!m_pImpl->file.IsValid())
        return Fail();
    m_strPath = path;
    // Shares what the writer holds; the writer still keeps everyone else from writing or deleting.
    m_pImpl->reader = CHandle(
        ReOpenFile(m_pImpl->file.Get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
    if (m_pImpl->reader.IsValid())
        return true;
    // The file made a moment ago goes again; the reason stays.
    Fail();
    const int error = m_nLastError;
    Remove();
    m_nLastError = error;
    return false;
}

bool CDownloadFile::Write(const char* data, std::size_t length)
{
    while (length > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length, std::numeric_limits<DWORD>::max()));
        DWORD written = 0;
        if (!WriteFile(m_pImpl->file.Get(), data, chunk, &written, nullptr))
            return Fail();
        if (written == 0) {
            m_nLastError = ERROR_DISK_FULL;
            return false;
        }
        data += written;
        length -= written;
    }
    return true;
}

std::int64_t CDownloadFile::ReadAt(std::uint64_t offset, char* data, std::size_t length)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(length, std::numeric_limits<DWORD>::max()));
    DWORD got = 0;
    // Once the file is prepared to run, nothing writes it and its one handle reads.
    const HANDLE handle = m_pImpl->reader.IsValid() ? m_pImpl->reader.Get() : m_pImpl->file.Get();
    if (ReadFile(handle, data, wanted, &got, &at))
        return got;
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

CDownloadFile::EReadBack CDownloadFile::ReadBack(std::string& content, std::uint64_t nMaxBytes)
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(m_pImpl->file.Get(), &size)) {
        Fail();
        return EReadBack::Unreadable;
    }
    if (static_cast<std::uint64_t>(size.QuadPart) > nMaxBytes) {
        m_nLastError = ERROR_FILE_TOO_LARGE;
        return EReadBack::TooLarge;
    }
    content.assign(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        const std::int64_t got = ReadAt(done, content.data() + done, content.size() - done);
        if (got <= 0) {
            m_nLastError = got == 0 ? ERROR_HANDLE_EOF : static_cast<int>(GetLastError());
            return EReadBack::Unreadable;
        }
        done += static_cast<std::size_t>(got);
    }
    return EReadBack::Read;
}

bool CDownloadFile::PrepareToRun()
{
    // The system starts no program that someone holds open for writing, so the writing handle
    // gives way to one that reads. The handles in between never let anyone else in: while the
    // writer lives, the bridge may share writing (the writer forbids it), and the last handle can
    // only be opened while no one else holds the file for writing or deleting.
    m_pImpl->reader.Close();
    const HANDLE writer = m_pImpl->file.Get();
    CHandle bridge(ReOpenFile(writer, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
    if (!bridge.IsValid())
        return Fail();
    m_pImpl->file.Close();
    m_pImpl->file = CHandle(ReOpenFile(bridge.Get(), GENERIC_READ | DELETE, FILE_SHARE_READ, 0));
    return m_pImpl->file.IsValid() || Fail();
}

std::optional<SProgramEnd> CDownloadFile::RunAndWait() const
{
    // Our handle keeps everyone else from writing, renaming or deleting the file, so the path
    // leads to the bytes we wrote and checked.
    return RunProgramAndWait(m_strPath);
}

void CDownloadFile::Remove()
{
    m_pImpl->reader.Close();
    if (m_pImpl->file.IsValid()) {
        // Deleted through our own handle: exactly our file goes, whatever its name leads to.
        // (Its one member is named DeleteFile, which the system's headers turn into DeleteFileA.)
        FILE_DISPOSITION_INFO disposition{TRUE};
        SetFileInformationByHandle(m_pImpl->file.Get(), FileDispositionInfo, &disposition, sizeof disposition);
    }
    m_pImpl->file.Close();
}

} // namespace ovt::platform
