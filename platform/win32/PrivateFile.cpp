#include "platform/PrivateFile.h"

#include <fcntl.h>
#include <io.h>

#include "platform/win32/Handle.h"
#include "platform/win32/OwnerOnlySecurity.h"
#include "platform/win32/SystemError.h"
#include "platform/win32/WideText.h"
// clang-format off
#include "platform/win32/WinApi.h" // first: the system's other headers need it
#include <shlobj.h>
// clang-format on

namespace ovt::platform {

namespace {

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

/** Makes the folder a file at path lies in, if it is missing: its parents as any new folder, the
 *  folder itself for this user only. Failures show when the file is opened. */
void MakeFolderOf(const std::string& path)
{
    std::size_t end = path.size();
    while (end > 0 && !IsSeparator(path[end - 1]))
        --end;
    if (end <= 1)
        return;
    const std::string folder = path.substr(0, end - 1);
    if (GetFileAttributesW(Widen(folder).c_str()) != INVALID_FILE_ATTRIBUTES)
        return;
    // Every parent from the top ("C:" and a share's root just fail to be made again).
    for (std::size_t i = 1; i < folder.size(); ++i) {
        if (IsSeparator(folder[i]))
            CreateDirectoryW(Widen(folder.substr(0, i)).c_str(), nullptr);
    }
    COwnerOnlySecurity security;
    CreateDirectoryW(Widen(folder).c_str(), security.Attributes());
}

/** Whether the open file is a plain file: no folder, no link (nor another reparse point). */
bool IsRegularFile(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION information{};
    return GetFileInformationByHandle(file, &information) &&
           (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

} // namespace

std::FILE* OpenPrivateAppendFile(const std::string& path, bool bTruncate, std::uintmax_t& nSize, std::string& error)
{
    MakeFolderOf(path);
    COwnerOnlySecurity security;
    // A link is opened as itself, not followed, and then refused as no plain file.
    CHandle file(CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             security.Attributes(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                             nullptr));
    if (!file.IsValid()) {
        error = LastSystemError("cannot open");
        return nullptr;
    }
    LARGE_INTEGER size{};
    if (!IsRegularFile(file.Get())) {
        error = "not a plain file";
        return nullptr;
    }
    if ((bTruncate && !SetEndOfFile(file.Get())) || !GetFileSizeEx(file.Get(), &size)) {
        error = LastSystemError("cannot examine");
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.Get()), _O_WRONLY | _O_APPEND | _O_BINARY);
    if (fd < 0) {
        error = "no file descriptor";
        return nullptr;
    }
    file.Release(); // the descriptor owns the handle now
    std::FILE* stream = _fdopen(fd, "ab");
    if (!stream) {
        _close(fd);
        error = "no stream";
        return nullptr;
    }
    nSize = static_cast<std::uintmax_t>(size.QuadPart);
    return stream;
}

std::string UserStatePath(std::string_view subPath)
{
    wchar_t* pFolder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &pFolder);
    std::string path = result == S_OK ? Narrow(pFolder) : std::string();
    CoTaskMemFree(pFolder);
    if (path.empty())
        return {};
    if (!subPath.empty())
        path += "\\" + std::string(subPath);
    for (char& c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

} // namespace ovt::platform
