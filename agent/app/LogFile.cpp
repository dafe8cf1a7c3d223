#include "agent/app/LogFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/XdgFolders.h"

namespace ovt {

namespace fs = std::filesystem;

CLogFile::CLogFile(std::string path, std::uintmax_t nMaxBytes) : m_strPath(std::move(path)), m_nMaxBytes(nMaxBytes)
{}

CLogFile::~CLogFile()
{
    if (m_pFile)
        std::fclose(m_pFile);
}

void CLogFile::Write(std::string_view line)
{
    const std::lock_guard lock(m_mutex);
    if (!m_pFile && !Open())
        return;
    line = line.substr(0, m_nMaxBytes - 1);
    if (m_nSize > 0 && m_nSize + line.size() + 1 > m_nMaxBytes) {
        Rotate();
        if (!m_pFile)
            return;
    }
    std::fwrite(line.data(), 1, line.size(), m_pFile);
    std::fputc('\n', m_pFile);
    std::fflush(m_pFile);
    m_nSize += line.size() + 1;
}

bool CLogFile::Open(int nExtraFlags)
{
    if (m_bFailed || m_strPath.empty())
        return false;
    // The log tells where the user's server is and which name logs in there: for this user only.
    std::error_code error;
    const fs::path folder = fs::path(m_strPath).parent_path();
    if (!folder.empty() && !fs::exists(folder, error)) {
        fs::create_directories(folder, error);
        ::chmod(folder.c_str(), 0700);
    }
    const int fd = ::open(m_strPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | nExtraFlags, 0600);
    std::FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "a");
    struct stat status = {};
    if (!file || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int nError = errno;
        if (file)
            std::fclose(file);
        else if (fd >= 0)
            ::close(fd);
        m_bFailed = true;
        std::fprintf(stderr, "OVTHotlist: no log file %s: %s\n", m_strPath.c_str(), std::strerror(nError));
        return false;
    }
    m_pFile = file;
    m_nSize = static_cast<std::uintmax_t>(status.st_size);
    return true;
}

void CLogFile::Rotate()
{
    std::fclose(m_pFile);
    m_pFile = nullptr;
    // Where the old lines cannot be kept aside, they go: the cap holds either way.
    std::error_code error;
    fs::rename(m_strPath, m_strPath + ".1", error);
    Open(error ? O_TRUNC : 0);
}

std::string CLogFile::DefaultPath()
{
    return platform::XdgUserPath(platform::EXdgUserFolder::StateHome, "Orvanta/OVTHotlist.log");
}

} // namespace ovt
