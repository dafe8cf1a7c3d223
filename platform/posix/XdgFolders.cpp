/*
 * Works out per-user folders and the system-wide configuration search list from the XDG
 * environment variables. XdgUserPath takes a variable and its fallback from RuleOf, and turns to
 * HomeFolder only when that variable holds no absolute path. Nothing is cached or looked up on
 * disk, so the folders returned may not exist.
 */
#include "platform/XdgFolders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace ovt::platform {

namespace {

struct SUserFolderRule
{
    const char* variable;
    const char* defaultBelowHome;
};

SUserFolderRule RuleOf(EXdgUserFolder folder)
{
    switch (folder) {
    case EXdgUserFolder::ConfigHome:
        return {"XDG_CONFIG_HOME", ".config"};
    case EXdgUserFolder::DataHome:
        return {"XDG_DATA_HOME", ".local/share"};
    case EXdgUserFolder::StateHome:
        return {"XDG_STATE_HOME", ".local/state"};
    case EXdgUserFolder::CacheHome:
        break;
    }
    return {"XDG_CACHE_HOME", ".cache"};
}

// Unset and empty look alike. The view points into the environment, so copy it before anything
// changes the variable.
std::string_view Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string HomeFolder()
{
    const std::string_view home = Variable("HOME");
    if (home.starts_with('/'))
        return std::string(home);
    const passwd* user = getpwuid(geteuid());
    return user && user->pw_dir && user->pw_dir[0] == '/' ? user->pw_dir : "";
}

std::string Below(std::string folder, std::string_view subPath)
{
    if (!subPath.empty())
        folder.append("/").append(subPath);
    return folder;
}

} // namespace

std::string XdgUserPath(EXdgUserFolder folder, std::string_view subPath)
{
    const SUserFolderRule rule = RuleOf(folder);
    const std::string_view value = Variable(rule.variable);
    if (value.starts_with('/'))
        return Below(std::string(value), subPath);
    const std::string home = HomeFolder();
    // With HOME "/home/u", ConfigHome and "a/b" give "/home/u/.config/a/b"; without a home the
    // result is empty.
    return home.empty() ? std::string() : Below(Below(home, rule.defaultBelowHome), subPath);
}

std::vector<std::string> XdgConfigDirs()
{
    std::vector<std::string> folders;
    std::string_view list = Variable("XDG_CONFIG_DIRS");
    // "/a::b:/c" yields "/a" and "/c": empty and relative entries are dropped, order is kept.
    while (!list.empty()) {
        const std::size_t colon = list.find(':');
        const std::string_view entry = list.substr(0, colon);
        if (entry.starts_with('/'))
            folders.emplace_back(entry);
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    if (folders.empty())
        folders.emplace_back("/etc/xdg");
    return folders;
}

} // namespace ovt::platform
