#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace ovt::platform {

/**
 * Opens the file at path to append to it, for this user only: a missing folder is made for the
 * user alone, and so is a missing file (mode 0700 and 0600 on Linux, an access list for its owner
 * on Windows). A link at path, or anything but a regular file, is refused and never followed.
 * bTruncate empties the file first. nSize receives the file's size once it is open. Null, with
 * the reason in error, when the file cannot be opened so.
 */
std::FILE* OpenPrivateAppendFile(const std::string& path, bool bTruncate, std::uintmax_t& nSize, std::string& error);

/**
 * A path in the folder where programs keep what they write for this user, such as logs, with
 * subPath ('/'-separated) appended: $XDG_STATE_HOME (~/.local/state) on Linux, the user's local
 * application data folder on Windows. Empty when the system cannot tell the folder.
 */
std::string UserStatePath(std::string_view subPath);

} // namespace ovt::platform
