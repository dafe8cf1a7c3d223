/*
 * Makes a uniquely named temporary folder, lays out home and runtime folders in it and points the
 * environment at them. Every variable goes through SetEnv(), which notes the earlier value once,
 * and the destructor works through those notes before it deletes the folder. The system-dependent
 * steps are four helpers with one version for Windows and one for other systems.
 */
#include "tests/support/Sandbox.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace ovt::test {

namespace {

#ifdef _WIN32
// The C runtime of Windows has neither mkdtemp nor setenv.
std::string MakeUniqueFolder(const fs::path& parent)
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path folder = parent / ("ovt-test-" + std::to_string(random()));
        // create_directory returns false where the folder already exists, so a number in use leads
        // to another try; other failures throw.
        if (fs::create_directory(folder))
            return folder.string();
    }
    throw std::runtime_error("cannot create a sandbox folder");
}

void SetEnvironment(const std::string& name, const std::string& value)
{
    _putenv_s(name.c_str(), value.c_str());
}

void UnsetEnvironment(const std::string& name)
{
    // On Windows an empty value removes the variable.
    _putenv_s(name.c_str(), "");
}

bool MakeSymbolicLink(const std::string& link, const std::string& target, bool bToFolder)
{
    // Windows must be told when a link leads to a folder. The first flag lets a user without
    // administrator rights make links where developer mode is on.
    const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (bToFolder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    return CreateSymbolicLinkA(link.c_str(), target.c_str(), flags);
}
#else
std::string MakeUniqueFolder(const fs::path& parent)
{
    std::string pattern = (parent / "ovt-test-XXXXXX").string();
    // mkdtemp replaces the six X in place, so pattern holds the real folder name afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a sandbox folder");
    return pattern;
}

void SetEnvironment(const std::string& name, const std::string& value)
{
    setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnvironment(const std::string& name)
{
    unsetenv(name.c_str());
}

bool MakeSymbolicLink(const std::string& link, const std::string& target, bool)
{
    std::error_code error;
    // With an error code the call reports a failure instead of throwing. The target need not
    // exist.
    fs::create_symlink(target, link, error);
    return !error;
}
#endif

} // namespace

CSandbox::CSandbox() : m_strRoot(MakeUniqueFolder(fs::temp_directory_path()))
{
    MakeFolder("home/.config");
    MakeFolder("home/.local/share");
    MakeFolder("home/.cache");
    MakeFolder("etc/xdg");
    // The runtime folder must be open to its owner alone, as the XDG rules demand.
    MakeFolder("run", 0700);
    SetEnv("HOME", Home());
    SetEnv("XDG_CONFIG_HOME", ConfigHome());
    SetEnv("XDG_CONFIG_DIRS", Path("etc/xdg"));
    SetEnv("XDG_DATA_HOME", DataHome());
    SetEnv("XDG_CACHE_HOME", Path("home/.cache"));
    SetEnv("XDG_STATE_HOME", StateHome());
    SetEnv("XDG_RUNTIME_DIR", RuntimeDir());
    // No session bus unless a test starts one of its own: left unset, Qt would autolaunch the
    // desktop's bus (writing ~/.dbus and taking seconds); a socket that does not exist fails at once.
    SetEnv("DBUS_SESSION_BUS_ADDRESS", NoSessionBusAddress());
}

std::string CSandbox::NoSessionBusAddress() const
{
    return "unix:path=" + Path("run/no-session-bus");
}

CSandbox::~CSandbox()
{
    for (const auto& [name, value] : m_savedEnv) {
        if (value)
            SetEnvironment(name, *value);
        else
            UnsetEnvironment(name);
    }
    std::error_code ignored;
    // A test may have taken rights away from the root folder; without them its entries could not
    // be removed. Errors are ignored, as a destructor must not throw.
    fs::permissions(m_strRoot, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(m_strRoot, ignored);
}

void CSandbox::SetEnv(const char* name, const std::string& value)
{
    // Only the first change saves. If HOME is set twice, the note still holds the value from
    // before the sandbox, not the first one set here.
    if (!m_savedEnv.contains(name)) {
        const char* old = std::getenv(name);
        m_savedEnv[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    SetEnvironment(name, value);
}

void CSandbox::MakeFolder(const std::string& relative, unsigned mode) const
{
    fs::create_directories(Path(relative));
    std::error_code ignored;
    // Sets the mode outright, so the umask does not narrow it. Parents made on the way keep their
    // default mode.
    fs::permissions(Path(relative), static_cast<fs::perms>(mode), ignored);
}

void CSandbox::WriteFile(const std::string& relative, const std::string& content, unsigned mode) const
{
    const fs::path path = Path(relative);
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the content is written before
    // the mode changes; a read-only mode such as 0400 does not hinder this write.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    std::error_code ignored;
    fs::permissions(path, static_cast<fs::perms>(mode), ignored);
}

bool CSandbox::MakeLink(const std::string& relative, const std::string& target, bool bToFolder) const
{
    fs::create_directories(fs::path(Path(relative)).parent_path());
    return MakeSymbolicLink(Path(relative), target, bToFolder);
}

std::optional<std::string> CSandbox::ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    // An empty file gives an empty string, which differs from the nullopt of a file that cannot be
    // opened.
    out << in.rdbuf();
    return out.str();
}

} // namespace ovt::test
