#pragma once

#include <string>

namespace ovt::platform {

/**
 * The per-user folder that holds the named events and mutexes: $XDG_RUNTIME_DIR/orvanta/, or
 * /tmp/orvanta-<uid>/ when XDG_RUNTIME_DIR is unset or empty. Created with mode 0700 on first use.
 * @return false, with a reason for the user in pError, when the folder cannot be made or is unsafe:
 *         not a folder (a symbolic link counts as unsafe), owned by another user, or open to others.
 */
bool GetRuntimeFolder(std::string& folder, std::string* pError = nullptr);

} // namespace ovt::platform
