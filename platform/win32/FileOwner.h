#pragma once

#include <string>

#include "platform/win32/WinApi.h"

namespace ovt::platform {

/** The security identifier of the owner of the open file or folder as text ("S-1-5-21-..."), to
 *  compare with CurrentUserSid; empty when it cannot be read (the handle needs READ_CONTROL). */
std::string OwnerOf(HANDLE file);

} // namespace ovt::platform
