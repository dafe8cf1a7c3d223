#include "agent/app/LogFile.h"

#include <filesystem>

#include "platform/PrivateFile.h"

namespace ovt {

namespace fs = std::filesystem;

CLogFile::CLogFile(std::string path, std::uintmax_t nMaxBytes) : m_strPath(std::move(path)), m_nMaxBytes(nMaxBytes) {}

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

bool CLogFile::Open(bool bTruncate)
{
    if (m_bFailed || m_strPath.empty())
        return false;
    // The log tells where the user's server is and which name logs in there: for this user only.
    std::string error;
    m_pFile = platform::OpenPrivateAppendFile(m_strPath, bTruncate, m_nSize, error);
    if (!m_pFile) {
        m_bFailed = true;
        std::fprintf(stderr, "OVTHotlist: no log file %s: %s\n", m_strPath.c_str(), error.c_str());
        return false;
    }
    return true;
}

void CLogFile::Rotate()
{
    std::fclose(m_pFile);
    m_pFile = nullptr;
    // Where the old lines cannot be kept aside, they go: the cap holds either way.
    // The path is UTF-8, which is not what a narrow name means to Windows.
    const std::string aside = m_strPath + ".1";
    std::error_code error;
    fs::rename(std::u8string(m_strPath.begin(), m_strPath.end()), std::u8string(aside.begin(), aside.end()), error);
    Open(static_cast<bool>(error));
}

std::string CLogFile::DefaultPath()
{
    return platform::UserStatePath("Orvanta/OVTHotlist.log");
}

} // namespace ovt
