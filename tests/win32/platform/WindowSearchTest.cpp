// The window search on Windows: the top-level windows in their order on the screen, titles
// compared by their beginning without regard to ASCII case. Runs on an X server of its own, on a
// desktop of its own: the search sees the windows of its desktop only, and the Wine session's
// default desktop may have been started by a program without a display.
#include "platform/WindowSearch.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/WinApi.h"
#include "tests/support/win32/TestWindow.h"

namespace ovt::platform {
namespace {

/** Puts the test program's thread on a new desktop before any window exists. */
class CTestDesktop : public testing::Environment
{
public:
    void SetUp() override
    {
        const std::string name = "ovt-window-tests-" + std::to_string(GetCurrentProcessId());
        m_desktop = CreateDesktopA(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        ASSERT_TRUE(m_desktop && SetThreadDesktop(m_desktop));
    }

private:
    HDESK m_desktop = nullptr;
};

[[maybe_unused]] testing::Environment* const g_pDesktop = testing::AddGlobalTestEnvironment(new CTestDesktop);

using namespace std::chrono_literals;
using test::CTestWindow;

// With a window manager, stacking and activation come back from the X server some time later.
constexpr auto kSettleTime = 5s;
constexpr auto kArrangeTime = 2s;
constexpr int kArrangeAttempts = 5;

TEST(WindowSearch, FindsAWindowWhoseTitleBeginsWithThePrefixInAnyCase)
{
    const CTestWindow window("orvanta - Sample Page", SW_SHOWNORMAL);
    ASSERT_TRUE(window.Get());
    for (const char* prefix : {"Orvanta", "ORVANTA", "orvanta - sample page"}) {
        SCOPED_TRACE(prefix);
        EXPECT_TRUE(FindAndActivateWindow(prefix));
    }
}

TEST(WindowSearch, FindsNoneWhereNoTitleBeginsWithThePrefix)
{
    const CTestWindow shorter("Orvant", SW_SHOWNORMAL);
    const CTestWindow inside("My Orvanta page", SW_SHOWNORMAL);
    const CTestWindow untitled("", SW_SHOWNORMAL);
    ASSERT_TRUE(shorter.Get() && inside.Get() && untitled.Get());

    EXPECT_FALSE(FindAndActivateWindow("Orvanta"));
    EXPECT_FALSE(FindAndActivateWindow("Orvanta - Sample Page, and more"));
}

TEST(WindowSearch, HiddenWindowsCountAndAMinimisedOneIsRestored)
{
    {
        const CTestWindow hidden("Orvanta hidden", SW_HIDE);
        ASSERT_TRUE(hidden.Get());
        EXPECT_TRUE(FindAndActivateWindow("Orvanta"));
        EXPECT_FALSE(IsWindowVisible(hidden.Get())) << "the search showed a hidden window";
    }
    const CTestWindow minimised("Orvanta minimised", SW_SHOWMINIMIZED);
    ASSERT_TRUE(IsIconic(minimised.Get()));

    EXPECT_TRUE(FindAndActivateWindow("Orvanta"));

    CTestWindow::Pump();
    EXPECT_FALSE(IsIconic(minimised.Get())) << "the window found stayed minimised";
}

/** Whether upper is above lower among the top-level windows of the desktop. */
bool IsAbove(HWND upper, HWND lower)
{
    for (HWND window = GetTopWindow(nullptr); window; window = GetWindow(window, GW_HWNDNEXT)) {
        if (window == upper || window == lower)
            return window == upper;
    }
    return false;
}

TEST(WindowSearch, TheTopmostMatchingWindowIsBroughtForward)
{
    const CTestWindow first("Orvanta first", SW_SHOWNORMAL);
    const CTestWindow second("Orvanta second", SW_SHOWNORMAL);
    const CTestWindow other("Another program", SW_SHOWNORMAL);
    // The window manager activates each window it takes in: the windows are arranged after that.
    ASSERT_TRUE(
        CTestWindow::PumpUntil([&] { return first.IsManaged() && second.IsManaged() && other.IsManaged(); }, 15s))
        << "the window manager did not take the windows in";
    for (const CTestWindow* pTop : {&first, &second, &first}) {
        SCOPED_TRACE(pTop == &first ? "first on top" : "second on top");
        const CTestWindow* pBelow = pTop == &first ? &second : &first;
        const auto arranged = [&] {
            return GetForegroundWindow() == other.Get() && IsAbove(other.Get(), pTop->Get()) &&
                   IsAbove(pTop->Get(), pBelow->Get());
        };
        // The window manager's late answer to the last activation can undo the arrangement after it
        // held for a moment: it is made again until it holds.
        bool bArranged = false;
        for (int attempt = 0; attempt < kArrangeAttempts && !bArranged; ++attempt) {
            pTop->ToTop();
            other.ToTop();
            SetForegroundWindow(other.Get());
            bArranged = CTestWindow::PumpUntil(arranged, kArrangeTime);
        }
        ASSERT_TRUE(bArranged) << "the windows could not be arranged";

        EXPECT_TRUE(FindAndActivateWindow("Orvanta"));

        EXPECT_TRUE(CTestWindow::PumpUntil([&] { return GetForegroundWindow() == pTop->Get(); }, kSettleTime))
            << "the foreground window is " << GetForegroundWindow();
    }
}

} // namespace
} // namespace ovt::platform
