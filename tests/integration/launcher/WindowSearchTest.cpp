/*
 * Checks that platform::FindAndActivateWindow picks the topmost window whose title begins with a
 * word, in any letter case, and brings it to the front. Each parameterised test gets its own X
 * server in SetUp, opens windows through CTestWindows, calls the function and then compares
 * stacking, active window and visibility. The suite runs once without a window manager and once
 * with Openbox, because hiding and activating differ between them. The last test needs no server
 * and changes DISPLAY for the whole process.
 */
#include "platform/WindowSearch.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/integration/launcher/TestWindows.h"
#include "tests/support/Xvfb.h"

namespace ovt {
namespace {

using test::CTestWindows;
using test::CXvfb;

constexpr const char* kWord = "Orvanta";

// Real windows on a real X server, with and without a window manager.
class WindowSearchTest : public testing::TestWithParam<CXvfb::EWindowManager>
{
protected:
    void SetUp() override
    {
        std::string error;
        // A fatal failure here keeps the test body from running without a display.
        ASSERT_TRUE(m_xvfb.Start(GetParam(), &error)) << error;
    }

    bool WithWindowManager() const { return GetParam() == CXvfb::EWindowManager::Openbox; }

    CXvfb m_xvfb;
};

TEST_P(WindowSearchTest, MatchingTitleComesToTheFront)
{
    // Only the beginning has to match: "Orvanta's Navrail Settings" counts although the word runs
    // straight on.
    for (const char* title : {"Orvanta", "ORVANTA - page", "orvanta", "Orvanta's Navrail Settings"}) {
        SCOPED_TRACE(title);
        CTestWindows windows; // its windows go with it
        ASSERT_TRUE(windows.IsConnected());
        const xcb_window_t browser = windows.Create(title);
        const xcb_window_t editor = windows.Create("Editor");
        // The editor must cover the browser first, or the activation would prove nothing.
        ASSERT_EQ(windows.Topmost(), editor);

        EXPECT_TRUE(platform::FindAndActivateWindow(kWord));
        EXPECT_TRUE(windows.WaitUntilInFront(browser));
    }
}

TEST_P(WindowSearchTest, TitlesThatDoNotBeginWithTheWordDoNotMatch)
{
    CTestWindows windows;
    // The titles are too short, hold the word further in, start with a blank, or are empty.
    for (const char* title : {"Orv", "Orvant", "My Orvanta", " Orvanta", "Navrail Orvanta", ""})
        windows.Create(title);
    // Taken before the search, to show that one without a match moves nothing.
    const auto stacking = windows.Stacking();
    const auto active = windows.Active();

    EXPECT_FALSE(platform::FindAndActivateWindow(kWord));
    EXPECT_EQ(windows.Stacking(), stacking);
    EXPECT_EQ(windows.Active(), active);
}

TEST_P(WindowSearchTest, TopmostOfTwoMatchingWindowsWins)
{
    CTestWindows windows;
    const xcb_window_t first = windows.Create("Orvanta - first");
    const xcb_window_t second = windows.Create("orvanta - second");
    const xcb_window_t editor = windows.Create("Editor");

    // Stacking, bottom to top: first, second, editor.
    EXPECT_TRUE(platform::FindAndActivateWindow(kWord));
    EXPECT_TRUE(windows.WaitUntilInFront(second));

    // Now: second, first, editor.
    ASSERT_TRUE(windows.PutOnTop(first));
    // With the editor back on top, neither match is in front already, and first now outranks
    // second.
    ASSERT_TRUE(windows.PutOnTop(editor));
    EXPECT_TRUE(platform::FindAndActivateWindow(kWord));
    EXPECT_TRUE(windows.WaitUntilInFront(first));
}

TEST_P(WindowSearchTest, HiddenWindowIsFound)
{
    CTestWindows windows;
    // Without a window manager a hidden window is an unmapped one; with one, a minimised one (the
    // manager keeps no other hidden windows in its list).
    const xcb_window_t hidden = windows.Create("Orvanta", WithWindowManager());
    if (WithWindowManager()) {
        ASSERT_TRUE(windows.Minimise(hidden));
    }
    windows.Create("Editor");

    EXPECT_TRUE(platform::FindAndActivateWindow(kWord));
    if (WithWindowManager()) {
        // Activating a minimised window shows it again.
        EXPECT_TRUE(windows.WaitUntilInFront(hidden));
    } else {
        // Raised, yet still hidden: only the browser may show its window.
        EXPECT_EQ(windows.Topmost(), hidden);
        EXPECT_FALSE(windows.IsViewable(hidden));
    }
}

TEST_P(WindowSearchTest, TitleIsNetWmNameElseWmName)
{
    {
        CTestWindows windows;
        const xcb_window_t old = windows.Create("Orvanta", true, CTestWindows::ETitle::WmNameOnly);
        windows.Create("Editor");
        EXPECT_TRUE(platform::FindAndActivateWindow(kWord)) << "WM_NAME alone";
        EXPECT_TRUE(windows.WaitUntilInFront(old));
    }
    {
        CTestWindows windows;
        const xcb_window_t utf8 =
            windows.Create("orvanta \xe2\x80\x93 \xc3\xbc", true, CTestWindows::ETitle::NetWmNameOnly);
        windows.Create("Editor");
        EXPECT_TRUE(platform::FindAndActivateWindow(kWord)) << "_NET_WM_NAME alone";
        EXPECT_TRUE(windows.WaitUntilInFront(utf8));
    }
    {
        CTestWindows windows;
        const xcb_window_t window = windows.Create("Editor");
        // _NET_WM_NAME still says "Editor", so a match would mean that WM_NAME had overruled it.
        windows.SetWmName(window, "Orvanta");
        EXPECT_FALSE(platform::FindAndActivateWindow(kWord)) << "_NET_WM_NAME comes first";
    }
}

INSTANTIATE_TEST_SUITE_P(, WindowSearchTest,
                         testing::Values(CXvfb::EWindowManager::None, CXvfb::EWindowManager::Openbox),
                         [](const auto& info) {
                             // These become part of the test names, so they must be unique and
                             // free of blanks and punctuation.
                             return info.param == CXvfb::EWindowManager::None ? "NoWindowManager" : "Openbox";
                         });

TEST(WindowSearchWithoutDisplayTest, NoDisplayMeansNoWindow)
{
    unsetenv("DISPLAY");
    EXPECT_FALSE(platform::FindAndActivateWindow(kWord));

    // A display that no server serves.
    int number = 4000;
    // A socket file marks a display number as taken: if X4000 exists and X4001 does not, the test
    // uses ":4001".
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)))
        ++number;
    setenv("DISPLAY", (":" + std::to_string(number)).c_str(), 1);
    EXPECT_FALSE(platform::FindAndActivateWindow(kWord));
    // Later code in this process must not inherit the dead display.
    unsetenv("DISPLAY");
}

} // namespace
} // namespace ovt
