// The window search on Windows: the top-level windows in their order on the screen, titles
// compared by their beginning without regard to ASCII case. Runs on an X server of its own, on a
// desktop of its own: the search sees the windows of its desktop only, and the Wine session's
// default desktop may have been started by a program without a display.
#include "platform/WindowSearch.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/WinApi.h"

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

/** A top-level window of the test's own, destroyed when the object ends. */
class CTestWindow
{
public:
    CTestWindow(const char* title, int show)
        : m_window(CreateWindowExA(0, "STATIC", title, WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr, nullptr,
                                   GetModuleHandleA(nullptr), nullptr))
    {
        if (m_window && show != SW_HIDE)
            ShowWindow(m_window, show);
        Pump();
    }
    ~CTestWindow() { DestroyWindow(m_window); }
    CTestWindow(const CTestWindow&) = delete;
    CTestWindow& operator=(const CTestWindow&) = delete;

    HWND Get() const { return m_window; }
    void ToTop() const
    {
        SetWindowPos(m_window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        Pump();
    }

    /** Handles what waits for the windows of this thread. */
    static void Pump()
    {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
    }

    /** Handles the windows' messages until the condition holds; false when it did not within a few
     *  seconds. With a window manager, stacking and activation come back from the X server later. */
    static bool PumpUntil(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            Pump();
            if (condition())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            Sleep(10);
        }
    }

private:
    HWND m_window;
};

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
    for (const CTestWindow* pTop : {&first, &second, &first}) {
        SCOPED_TRACE(pTop == &first ? "first on top" : "second on top");
        const CTestWindow* pBelow = pTop == &first ? &second : &first;
        pTop->ToTop();
        other.ToTop();
        SetForegroundWindow(other.Get());
        ASSERT_TRUE(CTestWindow::PumpUntil([&] {
            return GetForegroundWindow() == other.Get() && IsAbove(other.Get(), pTop->Get()) &&
                   IsAbove(pTop->Get(), pBelow->Get());
        }));

        EXPECT_TRUE(FindAndActivateWindow("Orvanta"));

        EXPECT_TRUE(CTestWindow::PumpUntil([&] { return GetForegroundWindow() == pTop->Get(); }))
            << "the foreground window is " << GetForegroundWindow();
    }
}

} // namespace
} // namespace ovt::platform
