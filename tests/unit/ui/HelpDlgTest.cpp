/*
 * Opens real CHelpDlg objects on pages written to a sandbox folder and reads back the browser
 * content, focus, geometry and result code. The fixture sends message boxes to a counter, and
 * after each test it resets both that handler and the main window pointer, which are global state.
 * Where a test calls open(), control returns at once and the checks follow directly; the closing
 * test uses the blocking DoModal() and so acts from a timer. The last test reads the page found
 * beside the running program instead of a sandbox page.
 */
#include "agent/qt/HelpDlg.h"

#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include "agent/qt/AppWindow.h"
#include "agent/qt/MessageBox.h"
#include "agent/qt/WebBrowser2.h"
#include "shared/AgentSettings.h"
#include "tests/support/Sandbox.h"

namespace ovt::ui {
namespace {

constexpr const char* kTestPage =
    "<html><head><title>Test help</title></head><body><p>Help for tests</p></body></html>";

// sendEvent delivers the key before it returns, so callers can check the effect on the next line.
// Qt passes a key the target ignores up to its parents, which is how Esc on the button reaches the
// dialog.
void PressKey(QWidget* pTarget, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(pTarget, &press);
}

class HelpDlgTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Answering with kIdOk straight away keeps a box from waiting for a user; the count lets a
        // test prove that none appeared.
        SetMessageBoxHandler([this](const SMessageBox&) {
            ++m_nBoxes;
            return kIdOk;
        });
    }
    void TearDown() override
    {
        // The handler captured this fixture, so it must be dropped before the fixture is
        // destroyed.
        SetMessageBoxHandler({});
        // The placement test registers a local widget that is already gone when this runs, so the
        // pointer must not outlive the test.
        SetAppMainWindow(nullptr);
    }

    /** Settings whose agent folder is the given folder in the sandbox, with or without the page. */
    CAgentSettings AgentIn(const std::string& folder, bool bWithPage)
    {
        m_sandbox.MakeFolder(folder);
        if (bWithPage)
            m_sandbox.WriteFile(folder + "/OVTHelp.htm", kTestPage);
        CAgentSettings settings;
        settings.SetAgentFolder(m_sandbox.Path(folder));
        return settings;
    }

    test::CSandbox m_sandbox;
    int m_nBoxes = 0;
};

TEST_F(HelpDlgTest, ShowsThePageOfTheAgentFolderThroughItsUnchangedPath)
{
    // Read as a URL, "%" would begin an escape and "#" a fragment, and a space would be encoded.
    // The expected location keeps all three as they stand in the path.
    for (const std::string folder : {"agent", "Program Files/Orvanta Navrail", "100% help #1"}) {
        const CAgentSettings settings = AgentIn(folder, true);
        CHelpDlg help(settings);
        help.open();
        EXPECT_EQ(help.windowTitle().toStdString(), "About Orvanta Navrail");
        EXPECT_EQ(help.m_browser->LocationURL(), "file://" + m_sandbox.Path(folder) + "/OVTHelp.htm");
        // The location is set even for a missing page, so only the title and text show that the
        // file was really read.
        EXPECT_EQ(help.m_browser->documentTitle().toStdString(), "Test help") << folder;
        EXPECT_EQ(help.m_browser->toPlainText().toStdString(), "Help for tests") << folder;
    }
}

TEST_F(HelpDlgTest, AMissingPageLeavesTheViewEmptyAndReportsNothing)
{
    const CAgentSettings settings = AgentIn("agent", false);
    CHelpDlg help(settings);
    help.open();
    EXPECT_EQ(help.m_browser->LocationURL(), "file://" + m_sandbox.Path("agent") + "/OVTHelp.htm");
    EXPECT_TRUE(help.m_browser->toPlainText().isEmpty());
    EXPECT_TRUE(help.isVisible());
    EXPECT_EQ(m_nBoxes, 0);
}

TEST_F(HelpDlgTest, EveryOpeningLoadsThePageAfresh)
{
    const CAgentSettings settings = AgentIn("agent", true);
    CHelpDlg help(settings);
    help.open();
    // Closing keeps the dialog object, so the second open() reuses the same browser, which still
    // holds the old text unless it loads again.
    help.accept();
    m_sandbox.WriteFile("agent/OVTHelp.htm", "<html><body><p>Changed</p></body></html>");
    help.open();
    EXPECT_EQ(help.m_browser->toPlainText().toStdString(), "Changed");
}

TEST_F(HelpDlgTest, OkEscAndTheCloseBoxCloseIt)
{
    struct
    {
        const char* way;
        std::function<void(CHelpDlg&)> close;
        int nResult;
    } const cases[] = {
        {"OK", [](CHelpDlg& help) { help.m_btnOK->click(); }, kIdOk},
        {"Enter", [](CHelpDlg& help) { PressKey(help.focusWidget(), Qt::Key_Return); }, kIdOk},
        {"Esc", [](CHelpDlg& help) { PressKey(help.focusWidget(), Qt::Key_Escape); }, kIdCancel},
        {"close box", [](CHelpDlg& help) { help.close(); }, kIdCancel},
    };
    const CAgentSettings settings = AgentIn("agent", true);
    for (const auto& c : cases) {
        CHelpDlg help(settings);
        bool bClosed = false;
        // DoModal() blocks, so the closing step is queued first and runs once its event loop
        // starts. The captured locals stay valid because DoModal() returns within this scope.
        QTimer::singleShot(0, &help, [&] {
            EXPECT_EQ(help.focusWidget(), help.m_btnOK) << "OK has the focus";
            c.close(help);
            bClosed = !help.isVisible();
            // Ends the modal loop when the tried way did not work, so the test fails on bClosed
            // instead of hanging.
            if (!bClosed)
                help.reject();
        });
        EXPECT_EQ(help.DoModal(), c.nResult) << c.way;
        EXPECT_TRUE(bClosed) << c.way;
    }
}

TEST_F(HelpDlgTest, TheBrowserFollowsOkInTheTabOrderAndFillsTheWindowAboveTheStrip)
{
    const CAgentSettings settings = AgentIn("agent", true);
    CHelpDlg help(settings);
    help.open();
    ASSERT_EQ(help.focusWidget(), help.m_btnOK);
    PressKey(help.m_btnOK, Qt::Key_Tab);
    EXPECT_EQ(help.focusWidget(), help.m_browser);

    const QRect browser = help.m_browser->geometry();
    const QRect ok = help.m_btnOK->geometry();
    EXPECT_EQ(browser.topLeft(), QPoint(0, 0));
    EXPECT_EQ(browser.width(), help.width());
    // QRect::bottom() is top + height - 1, so a browser 100 high at 0 ends at 99 and may touch a
    // button at 100.
    EXPECT_LT(browser.bottom(), ok.top());
    // Allows for whole-pixel rounding: a button 75 wide in a window of 300 belongs at 112.5, and
    // at 113 its centre is 150 against 149.
    EXPECT_LE(std::abs(ok.center().x() - help.rect().center().x()), 1) << "OK is centred in the strip";
}

TEST_F(HelpDlgTest, OpensAtTheTopLeftOfAVisibleOwnerAndCentredOtherwise)
{
    const CAgentSettings settings = AgentIn("agent", true);
    QWidget mainWindow;
    mainWindow.resize(300, 200);
    SetAppMainWindow(&mainWindow);
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();

    {
        CHelpDlg help(settings); // owned by the hidden main window, as from the tray menu
        help.open();
        // Centred within the width of the window frame, which is not known before the window shows.
        const QPoint offCentre = help.frameGeometry().center() - screenCentre;
        EXPECT_LE(std::abs(offCentre.x()), 4);
        EXPECT_LE(std::abs(offCentre.y()), 4);
    }

    mainWindow.move(60, 40);
    mainWindow.show();
    {
        CHelpDlg help(settings);
        help.open();
        // Maps the owner's client origin, so the dialog is expected inside the owner's frame, not
        // at the frame's corner.
        EXPECT_EQ(help.pos(), mainWindow.mapToGlobal(QPoint(0, 0)));
    }

    QWidget owner;
    owner.move(200, 150);
    owner.show();
    {
        // The main window is still visible at another position, so this also shows that an
        // explicit owner wins over it.
        CHelpDlg help(settings, &owner);
        help.open();
        EXPECT_EQ(help.pos(), owner.mapToGlobal(QPoint(0, 0)));
        EXPECT_EQ(help.parentWidget(), &owner);
    }
}

TEST_F(HelpDlgTest, TheInstalledPageExplainsTheMenuTheSettingsAndEveryMessage)
{
    // Without a folder of its own the agent looks beside the running program, where the build
    // puts the page.
    const CAgentSettings settings;
    CHelpDlg help(settings);
    help.open();
    const std::string text = help.m_browser->toPlainText().toStdString();
    // Stops here with the location tried, since without a page every phrase below would fail too.
    ASSERT_FALSE(text.empty()) << help.m_browser->LocationURL();
    EXPECT_EQ(help.m_browser->documentTitle().toStdString(), "Orvanta Navrail Help");
    const char* const phrases[] = {
        "Run Orvanta",
        "Settings...",
        "Update Now",
        "Exit",
        "Enable Auto-Update",
        "Always Check on Startup",
        "Auto-Update every",
        "Ask for Confirmation",
        "Do you wish to automatically update your menu items?",
        "Unable to establish connection to the Internet",
        "Unable to set PathToFile [",
        "No Update Available.",
        "There are no new updates available for download.",
        "Download aborted!",
        "Error retrieving update file.",
        "Error installing update.",
        "OVT installation invalid. Please reinstall Orvanta.",
        "Error launching Navrail.",
        "Please enter an integer.",
        "Please enter an integer between 1 and 120.",
        "OVTHotlist.exe -uninstall",
    };
    // Matches case-sensitive substrings of the rendered text, so markup does not count and a
    // phrase ending in "[" accepts whatever follows.
    for (const char* phrase : phrases)
        EXPECT_NE(text.find(phrase), std::string::npos) << phrase;
}

} // namespace
} // namespace ovt::ui
