#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ovt::platform {

/** The longest value ReadIniValue gives, in bytes. */
inline constexpr std::size_t kMaxIniValueBytes = 259;

/** The largest INI file ReadIniValue reads; a larger one reads as missing. */
inline constexpr std::size_t kMaxIniFileBytes = 4 * 1024 * 1024;

/**
 * Reads one value of an INI file with the private-profile rules: section and key names compared
 * without regard to case, white space around names and values trimmed, lines starting with ';'
 * are comments, the first matching key wins, a matching pair of double or single quotes around the
 * whole value is removed, values are cut to kMaxIniValueBytes bytes (a UTF-8 character split by the
 * cut is dropped whole; nothing before it). A missing file, section or key gives "".
 *
 * The file is decoded from its bytes: by its byte-order mark (UTF-16 in either byte order, or
 * UTF-8), else as UTF-8 where all of it is, else by DecodeAnsiText. The value is UTF-8.
 */
std::string ReadIniValue(const std::string& filePath, const std::string& section, const std::string& key);

/**
 * Text in the system's ANSI code page, in UTF-8. On Windows the code page of the system's locale
 * (the one a program without a manifest of its own would use). Linux has no such code page: the
 * bytes stay as they are, since a Linux file name is bytes and a path keeps naming its folder.
 */
std::string DecodeAnsiText(std::string_view bytes);

/**
 * Finds an INI file named without a folder, as the browser's ovt.ini: $XDG_CONFIG_HOME first, then
 * each folder of $XDG_CONFIG_DIRS; on Windows the Windows folder. Empty when there is none.
 */
std::string LocateConfigFile(const std::string& fileName);

} // namespace ovt::platform
