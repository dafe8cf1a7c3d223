// The wait for a program on Windows keeps the waiting thread's windows answering: installers tell
// every top-level window of a changed setting and wait for the answers. A window under Wine needs a
// desktop with a display, so this test is part of the window search's program, which puts its
// thread on a desktop of its own on an X server with a window manager (WindowSearchTest.cpp).
#include "platform/Process.h"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/win32/WinApi.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/win32/TestWindow.h"

namespace ovt::platform {
namespace {

TEST(ProgramWait, WindowsOfTheWaitingThreadKeepAnsweringWhileTheProgramRuns)
{
    // The installer (tests/win32/BroadcastingInstaller.cpp) tells every top-level window of a
    // changed setting, then asks this thread's window for an answer, which comes only if this
    // thread handles its messages while it waits, and notes whether it came.
    const test::CSandbox sandbox;
    const std::string title = "OVT waiting window " + std::filesystem::path(sandbox.Root()).filename().string();
    const test::CTestWindow window(title.c_str(), SW_HIDE);
    ASSERT_TRUE(window.Get());
    test::CScopedEnvironment environment;
    environment.Set("OVT_PING_WINDOW", title);
    environment.Set("OVT_PING_RESULT", sandbox.Path("ping.txt"));

    const std::optional<SProgramEnd> end = RunProgramAndWait(OVT_BROADCASTING_INSTALLER);

    ASSERT_TRUE(end);
    EXPECT_EQ(end->nExitCode, 0u);
    EXPECT_EQ(test::CSandbox::ReadFile(sandbox.Path("ping.txt")), "answered\n");
}

} // namespace
} // namespace ovt::platform
