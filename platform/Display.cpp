/*
 * Answers from environment variables where it can; only DISPLAY alone leads to a trial X
 * connection.
 */
#include "platform/Display.h"

#include <cstdlib>

#include <xcb/xcb.h>

namespace ovt::platform {

namespace {

bool IsSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

} // namespace

bool CanOpenDisplay()
{
    if (IsSet("QT_QPA_PLATFORM") || IsSet("WAYLAND_DISPLAY"))
        return true;
    if (!IsSet("DISPLAY"))
        return false;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool ok = xcb_connection_has_error(connection) == 0;
    // Even a failed xcb_connect returns an object, which must be freed.
    xcb_disconnect(connection);
    return ok;
}

} // namespace ovt::platform
