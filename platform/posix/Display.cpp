#include "platform/Display.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>

#include <xcb/xcb.h>

#include "platform/FileDescriptor.h"

namespace ovt::platform {

namespace {

bool IsSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

bool CanReachXServer()
{
    if (!IsSet("DISPLAY"))
        return false;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool ok = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return ok;
}

/** The compositor's socket as Wayland clients find it: WAYLAND_DISPLAY (wayland-0 when unset),
 *  taken as a path when absolute and as a name in XDG_RUNTIME_DIR otherwise. */
std::string WaylandSocketPath()
{
    const std::string name = IsSet("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "wayland-0";
    if (name.front() == '/')
        return name;
    if (!IsSet("XDG_RUNTIME_DIR"))
        return {};
    return std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + name;
}

bool CanReachWaylandCompositor()
{
    // A socket handed over by the session's parent is connected already.
    if (IsSet("WAYLAND_SOCKET"))
        return true;
    const std::string path = WaylandSocketPath();
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    const CFileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return socket.IsValid() &&
           ::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

/** Whether Qt's platform of this name (options after ':' aside) finds what it needs. */
bool CanStartPlatform(std::string_view platform)
{
    const std::string_view name = platform.substr(0, platform.find(':'));
    if (name == "xcb")
        return CanReachXServer();
    if (name.starts_with("wayland"))
        return CanReachWaylandCompositor();
    return !name.empty();
}

} // namespace

bool CanOpenDisplay()
{
    if (!IsSet("QT_QPA_PLATFORM"))
        return CanReachXServer() || (IsSet("WAYLAND_DISPLAY") && CanReachWaylandCompositor());
    std::string_view platforms = std::getenv("QT_QPA_PLATFORM");
    while (!platforms.empty()) {
        const size_t end = platforms.find(';');
        if (CanStartPlatform(platforms.substr(0, end)))
            return true;
        platforms = end == std::string_view::npos ? std::string_view() : platforms.substr(end + 1);
    }
    return false;
}

} // namespace ovt::platform
