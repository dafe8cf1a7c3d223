#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovt::platform {

/** The user's base folders of the XDG rules, each named by its variable and its default below the
 *  home folder. */
enum class EXdgUserFolder
{
    ConfigHome, ///< $XDG_CONFIG_HOME, ~/.config
    DataHome,   ///< $XDG_DATA_HOME, ~/.local/share
    StateHome,  ///< $XDG_STATE_HOME, ~/.local/state
    CacheHome,  ///< $XDG_CACHE_HOME, ~/.cache
};

/**
 * A path in one of the user's base folders: the folder's variable when it holds an absolute path
 * (a relative one is ignored, as the rules say), else its default below the home folder ($HOME when
 * absolute, else the user's home of the password database), with subPath appended after a '/'
 * unless subPath is empty. Empty when there is no home folder to take the default from.
 */
std::string XdgUserPath(EXdgUserFolder folder, std::string_view subPath = {});

/** The system's configuration folders in order of preference: the absolute entries of
 *  $XDG_CONFIG_DIRS, or /etc/xdg when it has none. */
std::vector<std::string> XdgConfigDirs();

} // namespace ovt::platform
