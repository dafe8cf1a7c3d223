#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace ovt {

/**
 * The agent's log file: each line is appended with a timestamp, and the file never grows much past
 * its cap. Once a line would take it past the cap, the file becomes the one previous file
 * (name + ".1", replacing an older one) and a new file starts. Safe to write from any thread. Where
 * the file cannot be written, the lines are dropped: the log must never stop the agent.
 */
class CLogFile
{
public:
    static constexpr std::uintmax_t kDefaultMaxBytes = 1024 * 1024;

    CLogFile(std::string path, std::uintmax_t nMaxBytes = kDefaultMaxBytes);
    ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    /** Appends one line (a newline is added); a line longer than the cap is cut to it. */
    void Write(std::string_view line);

    const std::string& Path() const { return m_strPath; }

    /** $XDG_STATE_HOME/Orvanta/OVTHotlist.log; where XDG_STATE_HOME is unset, empty or not an
     *  absolute path, ~/.local/state stands for it. Empty when not even HOME is known. On Windows
     *  Orvanta\OVTHotlist.log in the user's local application data folder. */
    static std::string DefaultPath();

private:
    /** Opens the file for appending; bTruncate empties it first. */
    bool Open(bool bTruncate = false);
    void Rotate();

    const std::string m_strPath;
    const std::uintmax_t m_nMaxBytes;
    std::mutex m_mutex;
    std::FILE* m_pFile = nullptr;
    std::uintmax_t m_nSize = 0;
    bool m_bFailed = false; ///< opening failed once; no second attempt, no second complaint
};

} // namespace ovt
