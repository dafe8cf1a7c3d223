/*
 * Drives the agent's main window inside the test process, with a real Qt event loop, real named
 * events and a real FTP server. A test prepares m_settings, creates the frame from them, and then
 * gives it a menu command or, as a launcher does, sets the request event. It reads the outcome
 * from the Done and Running events, the recorded message boxes and the installer's mark file.
 * Because a run or a dialog keeps its command from returning, steps in the middle of one are
 * queued beforehand through Soon and When.
 */
#include "agent/qt/MainFrame.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include "agent/qt/MessageBox.h"
#include "agent/qt/SettingsDlg.h"
#include "agent/res/Resource.h"
#include "platform/FileOps.h"
#include "platform/NamedObjects.h"
#include "platform/Network.h"
#include "shared/AgentSettings.h"
#include "shared/ObjectNames.h"
#include "tests/support/FtpServer.h"
#include "tests/support/Installation.h"
#include "tests/support/QtWait.h"
#include "tests/support/Sandbox.h"
#include "tests/support/UpdatePublisher.h"

namespace fs = std::filesystem;

namespace ovt {
namespace {

using namespace std::chrono_literals;
using test::PumpUntil;

constexpr const char* kSettingsTitle = "Orvanta's Navrail Settings";

/** The visible top-level windows with the title. */
std::vector<QWidget*> WindowsTitled(const QString& title)
{
    std::vector<QWidget*> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->windowTitle() == title)
            windows.push_back(window);
    return windows;
}

/** Sets "OVTShutdown" as an uninstalling agent does, once the scheduler thread has made it. */
void SetShutdown()
{
    std::unique_ptr<platform::CEvent> shutdown;
    ASSERT_TRUE(test::WaitUntil([&] { return (shutdown = platform::CEvent::Open(kShutdownEvent)) != nullptr; }));
    shutdown->Set();
}

class MainFrameTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(platform::InitializeNetwork()); }

    void SetUp() override
    {
        // Stands in for the user: it keeps the box, notes whether an update was running at that
        // moment and answers at once. m_pRunning is null until CreateFrame has opened it, hence
        // the check.
        ui::SetMessageBoxHandler([this](const ui::SMessageBox& box) {
            m_boxes.push_back(box);
            m_bRunningDuringBox = m_pRunning && m_pRunning->IsSignaled();
            return box.buttons == ui::SMessageBox::EButtons::YesNo ? (m_bAnswerYes ? ui::kIdYes : ui::kIdNo)
                                                                   : ui::kIdOk;
        });
        m_settings.LoadSettings();
        m_settings.m_bAskForConfirmation = 1;
        m_settings.SetAgentFolder(m_installation.AgentDir());
        m_publisher.WritePublicKey(m_installation.AgentDir() + "/OVTHotlist.pub");
    }

    void TearDown() override
    {
        // The frame goes while the handler still stands, so a box shown on its way out is caught;
        // the handler holds this and must not outlive the fixture.
        m_pFrame.reset();
        ui::SetMessageBoxHandler(nullptr);
    }

    void CreateFrame()
    {
        m_pFrame = std::make_unique<CMainFrame>(m_settings);
        ASSERT_TRUE(m_pFrame->Create());
        // Opened after Create, which makes the events. These handles are the test's own and keep
        // the events alive beyond the frame, so a test can still read them after closing, and one
        // that asks whether the frame let go has to drop them first.
        m_pRequest = platform::CEvent::Open(kAutoUpdateEvent);
        m_pDone = platform::CEvent::Open(kAutoUpdateDoneEvent);
        m_pRunning = platform::CEvent::Open(kUpdateRunningEvent);
        ASSERT_TRUE(m_pRequest && m_pDone && m_pRunning);
    }

    /** Serves one signed installer of the given size, slowly when a speed is given. */
    void ServeInstaller(std::size_t nPadding = 0, std::uint64_t nBytesPerSecond = 0)
    {
        // Called before CreateFrame, as it stores the server's address in the settings. Size over
        // speed gives the length of a download: 2 << 20 bytes at 512 * 1024 a second take about 4
        // s, long enough to step into.
        std::string error;
        m_pServer = test::ServeMarkingInstaller(m_publisher, m_sandbox.Path("ftp"), MarkFile(), nPadding,
                                                nBytesPerSecond, error);
        ASSERT_TRUE(m_pServer) << error;
        m_settings.m_strServer = m_pServer->Address();
    }

    /** Runs action from the event loop as soon as it runs: in the middle of whatever the test
     *  started meanwhile (an update run, a dialog), whose own event handling lets it through. */
    void Soon(std::function<void()> action) { QTimer::singleShot(0, m_pFrame.get(), std::move(action)); }

    /** Runs action from the event loop once condition holds, looking every few milliseconds, as
     *  Soon does; it looks no more once the window has gone. */
    void When(std::function<bool()> condition, std::function<void()> action)
    {
        auto* pTimer = new QTimer(m_pFrame.get());
        QObject::connect(pTimer, &QTimer::timeout, pTimer,
                         [pTimer, condition = std::move(condition), action = std::move(action)] {
                             if (!condition())
                                 return;
                             // Stopped before the action, which may run an event loop of its own
                             // in which the timer would fire again and start the action a second
                             // time.
                             pTimer->stop();
                             // Deleted once the event loop that runs this handler goes on, not in
                             // one that action starts.
                             pTimer->deleteLater();
                             action();
                         });
        pTimer->start(5);
    }

    /** Sends a request as a launcher does: Done reset, then the request set. */
    void Request()
    {
        // In this order: a Done still set from an earlier run would look like the answer, and a
        // reset after the request could wipe out the real one.
        m_pDone->Reset();
        m_pRequest->Set();
    }

    int Installations() const
    {
        // The installer appends one line for each run, so the line ends are the runs; no file
        // means that none has run.
        const auto log = test::CSandbox::ReadFile(MarkFile());
        return log ? static_cast<int>(std::count(log->begin(), log->end(), '\n')) : 0;
    }
    std::string MarkFile() const { return m_sandbox.Path("installed.log"); }
    /** Whether the installer is on its way into the download folder. */
    bool IsDownloading() const { return fs::exists(m_installation.DownloadDir() + "/021001-update.exe"); }

    test::CSandbox m_sandbox;
    test::CInstallation m_installation{m_sandbox};
    test::CUpdatePublisher m_publisher{m_sandbox.Path("publisher")};
    CAgentSettings m_settings;
    std::unique_ptr<test::CFtpServer> m_pServer;
    std::unique_ptr<CMainFrame> m_pFrame;
    std::unique_ptr<platform::CEvent> m_pRequest, m_pDone, m_pRunning;
    std::vector<ui::SMessageBox> m_boxes;
    bool m_bAnswerYes = true;
    bool m_bRunningDuringBox = false;
};

TEST_F(MainFrameTest, AcceptedRequestRunsTheUpdate)
{
    ServeInstaller();
    CreateFrame();
    Request();
    // PumpUntil keeps Qt's events going while it waits; the frame lives in this thread and could
    // not take the request otherwise. What follows is checked without another wait, so the run
    // must be over once Done is set.
    ASSERT_TRUE(PumpUntil([&] { return m_pDone->IsSignaled(); }));
    EXPECT_EQ(Installations(), 1);
    EXPECT_FALSE(m_pRunning->IsSignaled());
    EXPECT_FALSE(m_pRequest->IsSignaled());
    ASSERT_EQ(m_boxes.size(), 1u) << "a successful run shows nothing after the question";
    EXPECT_EQ(m_boxes[0].text, "Do you wish to automatically update your menu items?");
    EXPECT_EQ(m_boxes[0].title, "Orvanta");
    EXPECT_EQ(m_boxes[0].buttons, ui::SMessageBox::EButtons::YesNo);
    EXPECT_TRUE(m_boxes[0].bTopmost);
}

TEST_F(MainFrameTest, RequestsThatRunNothingAreAnsweredAtOnce)
{
    struct
    {
        const char* description;
        bool bAutoUpdate;
        bool bYes;
        std::size_t boxes;
    } const cases[] = {
        {"auto-update off", false, true, 0},
        {"declined", true, false, 1},
    };
    // Served although nothing should be fetched: a run started by mistake would install and show
    // up in the count.
    ServeInstaller();
    for (const auto& c : cases) {
        m_boxes.clear();
        m_settings.m_bEnableAutoUpdate = c.bAutoUpdate;
        m_bAnswerYes = c.bYes;
        CreateFrame();
        Request();
        ASSERT_TRUE(PumpUntil([&] { return m_pDone->IsSignaled(); })) << c.description;
        EXPECT_EQ(m_boxes.size(), c.boxes) << c.description;
        EXPECT_EQ(Installations(), 0) << c.description;
        EXPECT_FALSE(m_pRunning->IsSignaled()) << c.description;
        m_pFrame.reset();
    }
}

TEST_F(MainFrameTest, CommandsAreDroppedWhileAnUpdateRuns)
{
    ServeInstaller(2 << 20, 512 * 1024);
    CreateFrame();
    bool bChecked = false;
    // Polled from inside OnCommand below, which returns only when the run has ended. bChecked
    // shows that the second lambda ran at all, since expectations in one that never runs cannot
    // fail.
    When([&] { return m_pRunning->IsSignaled(); },
         [&] {
             EXPECT_FALSE(m_pFrame->IsCommandEnabled(res::ID_UPDATE_NOW));
             EXPECT_FALSE(m_pFrame->IsCommandEnabled(res::ID_RUN_BROWSER));
             EXPECT_TRUE(m_pFrame->IsCommandEnabled(res::ID_SETTINGS));
             EXPECT_FALSE(m_pFrame->OnCommand(res::ID_UPDATE_NOW));
             EXPECT_FALSE(m_pFrame->OnCommand(res::ID_RUN_BROWSER));
             bChecked = true;
         });
    EXPECT_TRUE(m_pFrame->OnCommand(res::ID_UPDATE_NOW));
    EXPECT_TRUE(bChecked);
    EXPECT_EQ(Installations(), 1);
    EXPECT_EQ(m_installation.BrowserStarts(), 0);
    EXPECT_TRUE(m_pFrame->IsCommandEnabled(res::ID_UPDATE_NOW));
    EXPECT_TRUE(m_pDone->IsSignaled());
    EXPECT_FALSE(m_pRunning->IsSignaled());
}

TEST_F(MainFrameTest, RequestDuringARunStartsNoSecondRunAndIsReleasedAtItsEnd)
{
    ServeInstaller(2 << 20, 512 * 1024);
    CreateFrame();
    When([&] { return m_pRunning->IsSignaled(); }, [&] { Request(); });
    // Watched for the whole run: the requester must wait for the running update.
    bool bDoneDuringRun = false;
    // Looks every 5 ms and remembers: one moment with both events set is enough to fail the test,
    // even if it has passed when the run ends.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout,
                     [&] { bDoneDuringRun = bDoneDuringRun || (m_pRunning->IsSignaled() && m_pDone->IsSignaled()); });
    watch.start(5);
    EXPECT_TRUE(m_pFrame->OnCommand(res::ID_UPDATE_NOW));
    watch.stop();
    EXPECT_EQ(m_boxes.size(), 1u) << "the question was asked";
    EXPECT_TRUE(m_bRunningDuringBox) << "the question came after the run";
    EXPECT_FALSE(bDoneDuringRun) << "the requester was released before the run ended";
    EXPECT_TRUE(m_pDone->IsSignaled());
    // A second run held back until the first one ended would be waiting in the queue now.
    QCoreApplication::processEvents();
    EXPECT_EQ(Installations(), 1) << "no second run";
    EXPECT_FALSE(m_pRunning->IsSignaled()) << "no second run";
}

TEST_F(MainFrameTest, EmptyUserFolderShowsOneBoxAndAnswersAsAnyRun)
{
    m_settings.m_strOrvantaDirectory.clear();
    CreateFrame();
    m_pDone->Reset();
    EXPECT_TRUE(m_pFrame->OnCommand(res::ID_UPDATE_NOW));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].title, "Orvanta Navrail");
    EXPECT_EQ(m_boxes[0].text, "");
    EXPECT_TRUE(m_boxes[0].bTopmost);
    // Noted by the handler: the run still counted as running while its message was up, and has
    // ended by the checks below.
    EXPECT_TRUE(m_bRunningDuringBox);
    EXPECT_TRUE(m_pDone->IsSignaled());
    EXPECT_FALSE(m_pRunning->IsSignaled());
}

TEST_F(MainFrameTest, FailedRunShowsItsMessage)
{
    ServeInstaller();
    // The file on the server counts as the one downloaded last, so the run finds nothing new. A
    // menu command asks no question first, which leaves the message as the single box.
    m_settings.m_strLastDownloadFile = m_settings.GetDownloadPath("021001-update.exe");
    CreateFrame();
    EXPECT_TRUE(m_pFrame->OnCommand(res::ID_UPDATE_NOW));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, "There are no new updates available for download.");
    EXPECT_EQ(m_boxes[0].title, "Orvanta Navrail");
}

TEST_F(MainFrameTest, RunBrowserStartsOvtExeWithoutArgumentsAndDoesNotWait)
{
    // The browser notes its start only once the test lets it go on (or after 20 s): an agent that
    // waited for it to end would find the note there.
    const std::string go = m_sandbox.Path("go");
    // The loop gives up after 2000 turns of 0.01 s, so a script left behind does not stay forever.
    // $# is the number of arguments, which makes "started 0" the proof that none were passed.
    m_sandbox.WriteFile("browser/ovt.exe",
                        "#!/bin/sh\ni=0\nwhile [ ! -e '" + go +
                            "' ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done\n" + "echo \"started $#\" >> '" +
                            m_installation.BrowserStartsLog() + "'\n",
                        0755);
    m_settings.LoadSettings();
    CreateFrame();
    EXPECT_TRUE(m_pFrame->OnCommand(res::ID_RUN_BROWSER));
    EXPECT_EQ(m_installation.BrowserStarts(), 0) << "the agent waited for the browser";
    m_sandbox.WriteFile("go", "");
    ASSERT_TRUE(PumpUntil([&] { return m_installation.BrowserStarts() == 1; }));
    EXPECT_EQ(test::CSandbox::ReadFile(m_installation.BrowserStartsLog()), "started 0\n");
}

/** Runs an event loop until the window closes, or the time-out passes. */
bool WaitForClose(CMainFrame& frame, std::chrono::milliseconds timeout = 20s)
{
    // Closed is noticed only while this runs, so the tests queue what closes the window through
    // Soon or When before they call it. Both the connection and the time-out belong to the loop
    // object and end with it; after the time-out the result is false.
    QEventLoop loop;
    bool bClosed = false;
    QObject::connect(&frame, &CMainFrame::Closed, &loop, [&] {
        bClosed = true;
        loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    loop.exec();
    return bClosed;
}

TEST_F(MainFrameTest, ShutdownEventClosesTheWindow)
{
    CreateFrame();
    Soon([] { SetShutdown(); });
    EXPECT_TRUE(WaitForClose(*m_pFrame));
    EXPECT_FALSE(m_pFrame->OnCommand(res::ID_SETTINGS)) << "a closed window carries nothing out";
}

TEST_F(MainFrameTest, ExitWhileTheQuestionIsOpenClosesAndReleasesTheRequester)
{
    ui::SetMessageBoxHandler(nullptr); // a real box that nobody answers
    CreateFrame();
    Request();
    // The exit is sent only once the box is on the screen; sent earlier it might find no question
    // to close.
    When([] { return WindowsTitled("Orvanta").size() == 1; },
         [&] {
             EXPECT_FALSE(m_pDone->IsSignaled());
             m_pFrame->OnCommand(res::ID_EXIT_AGENT);
         });
    EXPECT_TRUE(WaitForClose(*m_pFrame));
    EXPECT_TRUE(m_pDone->IsSignaled());
    // With the test's own handles gone, Open can succeed only if the frame still holds the event.
    m_pRequest.reset();
    m_pDone.reset();
    m_pRunning.reset();
    EXPECT_FALSE(platform::CEvent::Open(kUpdateRunningEvent)) << "the window's events are closed";
}

TEST_F(MainFrameTest, ExitDuringARunStopsTheDownloadAndClosesAfterIt)
{
    // 8 << 20 bytes at 256 * 1024 a second take 32 s, more than the 20 s WaitForClose allows, so
    // the window can close in time only if the download is cut short.
    ServeInstaller(8 << 20, 256 * 1024);
    CreateFrame();
    Soon([&] { m_pFrame->OnCommand(res::ID_UPDATE_NOW); });
    When([&] { return IsDownloading(); },
         [&] {
             EXPECT_TRUE(m_pRunning->IsSignaled());
             m_pFrame->OnCommand(res::ID_EXIT_AGENT);
         });
    EXPECT_TRUE(WaitForClose(*m_pFrame));
    EXPECT_TRUE(m_boxes.empty()) << "no message holds the closing up";
    EXPECT_EQ(Installations(), 0);
    EXPECT_TRUE(m_pDone->IsSignaled());
    EXPECT_FALSE(m_pRunning->IsSignaled());
}

TEST_F(MainFrameTest, ShutdownWhileTheSettingsAreOpenClosesThemUnsaved)
{
    CreateFrame();
    // Taken before the dialog opens. The typed value is 5 higher, so one accepted by mistake would
    // differ in memory, and one saved by mistake in the file.
    const std::int32_t interval = m_settings.m_nUpdateInterval;
    Soon([&] { m_pFrame->OnCommand(res::ID_SETTINGS); });
    When([] { return ui::CSettingsDlg::FindOpen() != nullptr; },
         [&] {
             // The user has changed the interval and not yet confirmed it.
             ui::CSettingsDlg::FindOpen()->m_editUpdateInterval->setText(QString::number(interval + 5));
             SetShutdown();
         });
    EXPECT_TRUE(WaitForClose(*m_pFrame));
    EXPECT_EQ(m_settings.m_nUpdateInterval, interval) << "the unconfirmed interval was taken";
    CAgentSettings stored;
    stored.LoadSettings();
    EXPECT_EQ(stored.m_nUpdateInterval, interval);
}

TEST_F(MainFrameTest, ClosingTakesTheOpenQuestionAwayAndRunsNothing)
{
    ServeInstaller();
    ui::SetMessageBoxHandler(nullptr); // a real box
    CreateFrame();
    Request();
    // Waited for here and not through When, so that the exit comes from outside any nested loop
    // and its effects are checked as soon as OnCommand returns.
    ASSERT_TRUE(PumpUntil([] { return WindowsTitled("Orvanta").size() == 1; })) << "no question";
    // Becomes null when Qt deletes the box, where a plain pointer would dangle.
    const QPointer<QWidget> question = WindowsTitled("Orvanta").front();
    m_pFrame->OnCommand(res::ID_EXIT_AGENT);
    EXPECT_TRUE(m_pDone->IsSignaled()) << "the requester is released as by No";
    EXPECT_FALSE(question && question->isVisible()) << "the question stays open";
    // Deletions put off with deleteLater are carried out by an event loop, and none is running
    // here, so they have to be sent by hand after the frame has gone.
    m_pFrame.reset();
    // What the agent's event loop does once the window has closed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(question.isNull()) << "the question's box is not gone";
    EXPECT_EQ(Installations(), 0);
}

TEST_F(MainFrameTest, ASecondSettingsCommandOpensNoSecondDialog)
{
    CreateFrame();
    std::vector<QWidget*> dialogs;
    // This call returns only after the dialog has closed, so the second command has to come from
    // When, inside the first dialog's loop.
    Soon([&] { EXPECT_TRUE(m_pFrame->OnCommand(res::ID_SETTINGS)); });
    When([] { return ui::CSettingsDlg::FindOpen() != nullptr; },
         [&] {
             ASSERT_EQ(WindowsTitled(kSettingsTitle).size(), 1u);
             // Looks right after the second command, also from inside a second dialog's run.
             Soon([&] {
                 dialogs = WindowsTitled(kSettingsTitle);
                 // Closing each dialog found lets the waiting commands return. Afterwards only the
                 // count is used, as the pointers may no longer be valid.
                 for (QWidget* dialog : dialogs)
                     static_cast<QDialog*>(dialog)->reject();
             });
             m_pFrame->OnCommand(res::ID_SETTINGS);
         });
    ASSERT_TRUE(PumpUntil([&] { return !dialogs.empty(); }, 5s));
    EXPECT_EQ(dialogs.size(), 1u);
}

/** Does what an uninstalling agent does to a running one: the settings and the download folder
 *  go (a folder in use stays), then "OVTShutdown" is set. */
void UninstallFromOutside(const std::string& downloadFolder)
{
    // A separate settings object, as another process would have one. The event comes last, so the
    // frame starts to close when the settings are already gone.
    CAgentSettings().DeleteSettings();
    platform::RemoveEmptyFolder(downloadFolder);
    SetShutdown();
}

TEST_F(MainFrameTest, UninstallDuringADownloadLeavesNoSettingsAndNoDownloadFolder)
{
    ServeInstaller(8 << 20, 256 * 1024);
    // Puts a settings file on the disk, so that there is one for the uninstall to delete.
    m_settings.SaveSettings();
    CreateFrame();
    Soon([&] { m_pFrame->OnCommand(res::ID_UPDATE_NOW); });
    When([&] { return IsDownloading(); },
         [&] {
             EXPECT_TRUE(m_pRunning->IsSignaled());
             // The half-loaded installer lies in the folder, so the removal in here leaves it
             // standing; that it is gone at the end is the closing frame's doing.
             UninstallFromOutside(m_installation.DownloadDir());
         });
    EXPECT_TRUE(WaitForClose(*m_pFrame));
    EXPECT_EQ(Installations(), 0);
    EXPECT_TRUE(m_boxes.empty()) << "no message holds the closing up";
    EXPECT_FALSE(fs::exists(m_installation.SettingsFile()));
    EXPECT_FALSE(fs::exists(m_installation.DownloadDir()));
    // Saved once more through the settings the frame was built from: after an uninstall they must
    // not bring the file back.
    m_settings.SaveSettings();
    m_settings.RecordDownload(m_installation.DownloadDir() + "/021001-update.exe");
    EXPECT_FALSE(fs::exists(m_installation.SettingsFile())) << "the agent still writes its settings";
}

TEST_F(MainFrameTest, UninstallDuringADownloadKeepsWhatWasInTheFolderBefore)
{
    ServeInstaller(8 << 20, 256 * 1024);
    // There before the run, so the folder has to stay: the frame may remove its own unfinished
    // file and nothing else.
    m_sandbox.WriteFile("home/orvanta/OVTHotlist/020813-update.exe", "left over");
    CreateFrame();
    Soon([&] { m_pFrame->OnCommand(res::ID_UPDATE_NOW); });
    When([&] { return IsDownloading(); }, [&] { UninstallFromOutside(m_installation.DownloadDir()); });
    EXPECT_TRUE(WaitForClose(*m_pFrame));
    EXPECT_EQ(test::CSandbox::ReadFile(m_installation.DownloadDir() + "/020813-update.exe"), "left over");
    EXPECT_FALSE(fs::exists(m_installation.DownloadDir() + "/021001-update.exe")) << "the cut download stays";
}

} // namespace
} // namespace ovt
