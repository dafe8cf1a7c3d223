/*
 * Sets the process-wide default that LoadLibrary calls without search flags follow.
 */
#include "platform/win32/DllSearch.h"

#include "platform/win32/WinApi.h"

namespace ovt::platform {

void RestrictDllSearch()
{
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

} // namespace ovt::platform
