/*
 * Runs CanOpenDisplay against a table of Qt platform and Wayland settings and compares its answer
 * with the expected one. Each case gets a fresh sandbox with a live socket named wayland-up in its
 * runtime folder, then sets or removes the variables before the call. No compositor runs; the
 * listening socket takes its place.
 */
#include "platform/Display.h"

#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include "platform/FileDescriptor.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"

namespace ovt::platform {
namespace {

/** A Wayland compositor as far as a client's first step goes: a socket that accepts. */
class CListeningSocket
{
public:
    explicit CListeningSocket(const std::string& path) : m_socket(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        // Zeroed, so the path stays terminated after a copy of at most one byte less than the
        // field holds; a longer path is cut.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        // A client's connect succeeds once the socket listens, so nothing here needs to call
        // accept.
        m_bListening = bind(m_socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                       listen(m_socket.Get(), 4) == 0;
    }
    bool IsListening() const { return m_bListening; }

private:
    CFileDescriptor m_socket;
    bool m_bListening = false;
};

struct SDisplayCase
{
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    const char* qtPlatform;     ///< QT_QPA_PLATFORM, or null for unset
    const char* waylandDisplay; ///< WAYLAND_DISPLAY, or null for unset
    bool bCanOpen;
};

// No X server is reachable in any case (DISPLAY is unset); "wayland-up" has a listening socket in
// the runtime folder, "wayland-gone" has none.
const SDisplayCase kCases[] = {
    {"NothingAtAll", nullptr, nullptr, false},
    {"CompositorNamedAndListening", nullptr, "wayland-up", true},
    {"CompositorNamedButGone", nullptr, "wayland-gone", false},
    {"OffscreenNeedsNoServer", "offscreen", nullptr, true},
    {"OffscreenWithOptions", "offscreen:size=640x480", nullptr, true},
    {"XcbWithoutXServer", "xcb", "wayland-up", false},
    {"WaylandWithoutCompositor", "wayland", "wayland-gone", false},
    {"WaylandWithDefaultSocketGone", "wayland", nullptr, false},
    {"WaylandWithCompositor", "wayland", "wayland-up", true},
    {"WaylandEglWithCompositor", "wayland-egl", "wayland-up", true},
    {"FirstOfListFails", "wayland;offscreen", "wayland-gone", true},
    {"NoneOfListWorks", "wayland;xcb", "wayland-gone", false},
    {"EmptyName", ";", nullptr, false},
};

class DisplayTest : public testing::TestWithParam<SDisplayCase>
{
protected:
    test::CSandbox m_sandbox;
    test::CScopedEnvironment m_environment;
};

TEST_P(DisplayTest, QtCanStartOnlyWhereItsPlatformFindsItsServer)
{
    const CListeningSocket compositor(m_sandbox.RuntimeDir() + "/wayland-up");
    ASSERT_TRUE(compositor.IsListening());
    // Values from the session that runs the tests would otherwise decide the result; libwayland
    // takes WAYLAND_SOCKET before WAYLAND_DISPLAY.
    m_environment.Remove("DISPLAY");
    m_environment.Remove("WAYLAND_SOCKET");
    const SDisplayCase& c = GetParam();
    if (c.qtPlatform)
        m_environment.Set("QT_QPA_PLATFORM", c.qtPlatform);
    else
        m_environment.Remove("QT_QPA_PLATFORM");
    // With the variable unset, libwayland falls back to wayland-0, which the sandbox's runtime
    // folder does not hold.
    if (c.waylandDisplay)
        m_environment.Set("WAYLAND_DISPLAY", c.waylandDisplay);
    else
        m_environment.Remove("WAYLAND_DISPLAY");

    EXPECT_EQ(CanOpenDisplay(), c.bCanOpen);
}

INSTANTIATE_TEST_SUITE_P(, DisplayTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SDisplayCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace ovt::platform
