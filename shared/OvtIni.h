#pragma once

#include <string>

namespace ovt {

// The browser's own INI file and the two folders both programs take from it.
inline constexpr const char* kOvtIniName = "ovt.ini";
inline constexpr const char* kInstallSection = "INSTALL";
inline constexpr const char* kMainDirKey = "MAINDIR";
inline constexpr const char* kUserPrefsSection = "USER PREFS";
inline constexpr const char* kOrvantaDirectoryKey = "ORVANTA DIRECTORY";

/**
 * Reads a folder of the browser's ovt.ini, found in the user's or the system's configuration
 * folders; "" when the file or the value is missing. A relative folder is refused as "", with a
 * warning naming it: the programs never look for the browser's files from whatever folder they
 * were started in.
 */
std::string ReadOvtIniFolder(const std::string& section, const std::string& key);

} // namespace ovt
