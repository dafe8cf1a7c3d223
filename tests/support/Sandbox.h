#pragma once

#include <map>
#include <optional>
#include <string>

namespace ovt::test {

/**
 * A temporary folder that stands in for the user's home: HOME and the XDG folders point into it
 * while the object lives (also for every child process started meanwhile), and the previous
 * environment comes back and the folder is removed when it ends.
 *
 *   <root>/home                 HOME
 *   <root>/home/.config         XDG_CONFIG_HOME (XDG_CONFIG_DIRS: <root>/etc/xdg)
 *   <root>/home/.local/share    XDG_DATA_HOME
 *   <root>/home/.cache          XDG_CACHE_HOME
 *   <root>/run                  XDG_RUNTIME_DIR, mode 0700
 *
 * DBUS_SESSION_BUS_ADDRESS names a socket in <root>/run that never exists: programs under test
 * have no session bus (and none is autolaunched) unless a test starts one (CSessionBus).
 */
class CSandbox
{
public:
    CSandbox();
    ~CSandbox();
    CSandbox(const CSandbox&) = delete;
    CSandbox& operator=(const CSandbox&) = delete;

    const std::string& Root() const { return m_strRoot; }
    std::string Path(const std::string& relative) const { return m_strRoot + "/" + relative; }
    std::string Home() const { return Path("home"); }
    std::string ConfigHome() const { return Path("home/.config"); }
    std::string DataHome() const { return Path("home/.local/share"); }
    /** Where the agent keeps its log; not made in advance. */
    std::string StateHome() const { return Path("home/.local/state"); }
    std::string RuntimeDir() const { return Path("run"); }
    /** The session bus address the sandbox sets: a socket nobody listens on. */
    std::string NoSessionBusAddress() const;

    /** Creates the parent folders and writes the file. */
    void WriteFile(const std::string& relative, const std::string& content, unsigned mode = 0644) const;
    /** The file's content, or empty when it cannot be read. */
    static std::optional<std::string> ReadFile(const std::string& path);
    /** Creates the folder and its parents. */
    void MakeFolder(const std::string& relative, unsigned mode = 0755) const;
    /** Makes a symbolic link at relative that leads to target (a file, or a folder when bToFolder),
     *  whether target exists or not. @return false where the system lets this user make none. */
    bool MakeLink(const std::string& relative, const std::string& target, bool bToFolder = false) const;

private:
    void SetEnv(const char* name, const std::string& value);

    std::string m_strRoot;
    std::map<std::string, std::optional<std::string>> m_savedEnv;
};

} // namespace ovt::test
