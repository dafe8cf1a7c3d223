/*
 * Drives a progress dialog through its members and controls and checks what a caller can observe.
 * The fixture registers a plain QWidget as the application's main window, which becomes the owner
 * when Create gets a null parent. The dialog tests follow one order: construct, set the show flags
 * where they matter, Create, act, then read the state back. Two pieces of state run through them:
 * the owner's enabled state, which the dialog changes and later restores, and the cancel flag,
 * which callers poll.
 */
#include "agent/qt/ProgressDlg.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include "agent/qt/AppWindow.h"

namespace ovt {
namespace {

// Makes the creation step report failure, so that Create's error path can be reached without a
// real windowing error.
class FailingProgressDlg : public CProgressDlg
{
protected:
    bool CreateDialogWindow() override { return false; }
};

class ProgressDlgTest : public testing::Test
{
protected:
    void SetUp() override { ui::SetAppMainWindow(&m_mainWindow); }
    // The registered pointer is cleared here because m_mainWindow is destroyed with the fixture,
    // right after TearDown.
    void TearDown() override { ui::SetAppMainWindow(nullptr); }

    QWidget m_mainWindow;
};

TEST(PercentText, FollowsTheBarPosition)
{
    // Exactly 100 keeps its value, while positions beyond it wrap: 150 gives 50% and 200 gives 0%.
    // Negative positions keep their sign, so -150 gives -50%.
    struct
    {
        int pos;
        const char* text;
    } const cases[] = {{0, "0%"},    {42, "42%"}, {99, "99%"}, {100, "100%"},
                       {150, "50%"}, {200, "0%"}, {-5, "-5%"}, {-150, "-50%"}};
    for (const auto& c : cases)
        EXPECT_EQ(PercentTextFor(c.pos, 0, 100), c.text) << c.pos;
}

TEST_F(ProgressDlgTest, ShowFlagsDecideWhichControlsShow)
{
    for (const bool bShow : {false, true}) {
        CProgressDlg dialog;
        dialog.m_bShowCancel = bShow;
        dialog.m_bShowProgress = bShow;
        ASSERT_TRUE(dialog.Create(nullptr));
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Updating Orvanta...");
        EXPECT_EQ(dialog.m_wndCancel->isVisible(), bShow);
        EXPECT_EQ(dialog.m_wndCancel->isEnabled(), bShow);
        EXPECT_EQ(dialog.m_wndProgress->isVisible(), bShow);
        EXPECT_EQ(dialog.m_wndPercent->isVisible(), bShow);
        EXPECT_EQ(dialog.m_wndPercent->isEnabled(), bShow);
        EXPECT_EQ(dialog.m_wndProgress->minimum(), 0);
        EXPECT_EQ(dialog.m_wndProgress->maximum(), 100);
    }
}

TEST_F(ProgressDlgTest, PercentTextBeforeAndAfterPositions)
{
    CProgressDlg dialog;
    dialog.m_bShowProgress = dialog.m_bShowCancel = true;
    ASSERT_TRUE(dialog.Create(nullptr));
    // The text before the first SetPos has its own spacing. SetPos(0) replaces it with "0%"
    // although the position does not change.
    EXPECT_EQ(dialog.PercentText(), " 0 %");
    EXPECT_EQ(dialog.SetPos(0), 0);
    EXPECT_EQ(dialog.PercentText(), "0%");
    EXPECT_EQ(dialog.SetPos(42), 0);
    EXPECT_EQ(dialog.PercentText(), "42%");
    // SetPos returns the position before the call, here the 42 set above.
    EXPECT_EQ(dialog.SetPos(100), 42);
    EXPECT_EQ(dialog.PercentText(), "100%");
    // The text follows the requested 150, while the bar stops at its maximum of 100.
    dialog.SetPos(150);
    EXPECT_EQ(dialog.PercentText(), "50%");
    EXPECT_EQ(dialog.m_wndProgress->value(), 100) << "the bar stays within its range";
}

TEST_F(ProgressDlgTest, CancelRaisesAFlagForGoodAndKeepsTheWindow)
{
    CProgressDlg dialog;
    dialog.m_bShowCancel = true;
    ASSERT_TRUE(dialog.Create(nullptr));
    EXPECT_FALSE(dialog.CheckCancelButton());
    dialog.m_wndCancel->click();
    EXPECT_TRUE(dialog.CheckCancelButton());
    // The second call shows that reading the flag does not reset it.
    EXPECT_TRUE(dialog.CheckCancelButton());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.IsWindow());
}

TEST_F(ProgressDlgTest, EscapeCancelsAndCloseRequestCancels)
{
    CProgressDlg dialog;
    ASSERT_TRUE(dialog.Create(nullptr));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &escape);
    EXPECT_TRUE(dialog.CheckCancelButton());
    EXPECT_TRUE(dialog.isVisible());

    CProgressDlg other;
    ASSERT_TRUE(other.Create(nullptr));
    // A plain widget would hide on close(); here the request only counts as a cancel.
    other.close();
    EXPECT_TRUE(other.CheckCancelButton());
    EXPECT_TRUE(other.isVisible());
}

TEST_F(ProgressDlgTest, OkChangesNothing)
{
    CProgressDlg dialog;
    ASSERT_TRUE(dialog.Create(nullptr));
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.CheckCancelButton());
}

TEST_F(ProgressDlgTest, OwnerIsDisabledWhileTheWindowExists)
{
    {
        CProgressDlg dialog;
        ASSERT_TRUE(dialog.Create(nullptr));
        EXPECT_FALSE(m_mainWindow.isEnabled());
        EXPECT_TRUE(dialog.isEnabled()) << "the window itself stays usable";
        dialog.DestroyWindow();
        EXPECT_TRUE(m_mainWindow.isEnabled());
        EXPECT_FALSE(dialog.isVisible());
    }
    {
        CProgressDlg dialog;
        ASSERT_TRUE(dialog.Create(nullptr));
    } // the destructor re-enables too
    EXPECT_TRUE(m_mainWindow.isEnabled());
}

TEST_F(ProgressDlgTest, OwnerDisabledBeforeStaysDisabled)
{
    // The dialog has to restore the state it found, not simply enable the owner when it goes.
    m_mainWindow.setEnabled(false);
    {
        CProgressDlg dialog;
        ASSERT_TRUE(dialog.Create(nullptr));
    }
    EXPECT_FALSE(m_mainWindow.isEnabled());
}

TEST_F(ProgressDlgTest, FailedCreationReEnablesTheOwner)
{
    FailingProgressDlg dialog;
    EXPECT_FALSE(dialog.Create(nullptr));
    EXPECT_TRUE(m_mainWindow.isEnabled());
    EXPECT_FALSE(dialog.IsWindow());
}

TEST_F(ProgressDlgTest, GivenParentsTopLevelWindowIsTheOwner)
{
    QWidget topLevel;
    // The child is passed as the parent, yet its top-level window is the one disabled, and the
    // registered main window is left alone.
    auto* child = new QWidget(&topLevel);
    CProgressDlg dialog;
    ASSERT_TRUE(dialog.Create(child));
    EXPECT_FALSE(topLevel.isEnabled());
    EXPECT_TRUE(m_mainWindow.isEnabled());
    dialog.DestroyWindow();
    EXPECT_TRUE(topLevel.isEnabled());
}

} // namespace
} // namespace ovt
