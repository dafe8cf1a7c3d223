#pragma once

#include <string>

namespace ovt::platform {

/**
 * The per-user folder that holds the named events and mutexes: $XDG_RUNTIME_DIR/orvanta/. Where
 * XDG_RUNTIME_DIR is unset or empty, a folder in the user's own cache folder
 * ($XDG_CACHE_HOME/orvanta-<host>/, else ~/.cache/orvanta-<host>/), which no other user can make
 * first as they could in /tmp; the host's name keeps machines that share a home folder apart. Only
 * without any home folder is it /tmp/orvanta-<uid>/. Created with mode 0700 on first use (the cache
 * folder too, when it is missing).
 * @return false, with a reason for the user in pError, when the folder cannot be made or is unsafe:
 *         not a folder (a symbolic link counts as unsafe), owned by another user, or open to others.
 */
bool GetRuntimeFolder(std::string& folder, std::string* pError = nullptr);

} // namespace ovt::platform
