#pragma once

#include <cstddef>
#include <string>

namespace ovt::platform {

/** The longest value ReadIniValue gives, in bytes. */
inline constexpr std::size_t kMaxIniValueBytes = 259;

/**
 * Reads one value of an INI file with the private-profile rules: section and key names compared
 * without regard to case, white space around names and values trimmed, lines starting with ';'
 * are comments, the first matching key wins, a matching pair of double or single quotes around the
 * whole value is removed, values are cut to kMaxIniValueBytes bytes (a UTF-8 character split by the
 * cut is dropped whole; nothing before it). A missing file, section or key gives "".
 */
std::string ReadIniValue(const std::string& filePath, const std::string& section, const std::string& key);

/**
 * Finds an INI file named without a folder, as the browser's ovt.ini: $XDG_CONFIG_HOME first, then
 * each folder of $XDG_CONFIG_DIRS; on Windows the Windows folder. Empty when there is none.
 */
std::string LocateConfigFile(const std::string& fileName);

} // namespace ovt::platform
