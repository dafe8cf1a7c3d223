#pragma once

#include <string>

namespace ovt {

// The browser's own INI file and the two values both programs take from it.
inline constexpr const char* kOvtIniName = "ovt.ini";
inline constexpr const char* kInstallSection = "INSTALL";
inline constexpr const char* kMainDirKey = "MAINDIR";
inline constexpr const char* kUserPrefsSection = "USER PREFS";
inline constexpr const char* kOrvantaDirectoryKey = "ORVANTA DIRECTORY";

/** Reads a value of the browser's ovt.ini, found in the user's or the system's configuration
 *  folders; "" when the file or the value is missing. */
std::string ReadOvtIniValue(const std::string& section, const std::string& key);

} // namespace ovt
