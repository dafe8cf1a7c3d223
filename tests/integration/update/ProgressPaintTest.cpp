// The progress window on a real X server while the update server is slow to answer: it must be
// painted (its status line readable) during the wait, not left as a blank or black rectangle.

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include "agent/qt/ProgressDlg.h"
#include "agent/qt/QtUpdateUi.h"
#include "agent/update/UpdateSession.h"
#include "platform/Network.h"
#include "shared/AgentSettings.h"
#include "tests/support/FtpServer.h"
#include "tests/support/Sandbox.h"
#include "tests/support/Xvfb.h"

namespace ovt {
namespace {

using namespace std::chrono_literals;

/** An X server and a QApplication on it, made when the tests run (not when they are listed). */
class CDisplay : public testing::Environment
{
public:
    void SetUp() override
    {
        if (!m_xvfb.Start(test::CXvfb::EWindowManager::Openbox, &m_strError))
            return;
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        static int argc = 1;
        static char name[] = "update_window_tests";
        static char* argv[] = {name, nullptr};
        m_pApplication = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override
    {
        m_pApplication.reset();
        m_xvfb.Stop();
    }
    bool IsReady(std::string* pError) const
    {
        *pError = m_strError;
        return m_pApplication != nullptr;
    }

private:
    test::CXvfb m_xvfb;
    std::unique_ptr<QApplication> m_pApplication;
    std::string m_strError;
};

CDisplay* g_pDisplay = nullptr;

/** How many different colours the window shows on the screen. */
std::size_t ColoursOnScreen(const QWidget& window)
{
    const QRect area(window.mapToGlobal(QPoint(0, 0)), window.size());
    const QImage image =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

TEST(ProgressPaintTest, WindowIsPaintedWhileTheServerTakesItsTimeWithTheListing)
{
    std::string error;
    ASSERT_TRUE(g_pDisplay->IsReady(&error)) << error;
    ASSERT_TRUE(platform::InitializeNetwork());
    test::CSandbox sandbox;
    sandbox.MakeFolder("ftp/update");
    test::SFtpServerOptions options;
    options.script.listingDelay = 3s;
    test::CFtpServer server(test::EFtpServerKind::Pyftpdlib, sandbox.Path("ftp"), options);
    ASSERT_TRUE(server.Start(&error)) << error;

    CAgentSettings settings;
    settings.m_strOrvantaDirectory = sandbox.Path("home/orvanta");
    CQtUpdateUi ui;
    CUpdateSession session(settings, ui, server.Address(), "", "", "/update/", true);
    ASSERT_TRUE(session.ShowProgress(false));
    ASSERT_TRUE(session.Connect()) << session.m_strMessage;
    session.SetProgressStatus("Checking for updates...");

    // Looked at in the middle of the wait for the listing: a timer fires only while the run lets
    // the window's events through.
    std::size_t colours = 0;
    std::string status;
    QTimer::singleShot(1500, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* progress = qobject_cast<CProgressDlg*>(window); progress && progress->isVisible()) {
                colours = ColoursOnScreen(*progress);
                status = progress->StatusText();
            }
        }
    });
    EXPECT_FALSE(session.CheckAndInstall(""));
    EXPECT_EQ(session.m_strMessage, "No Update Available.");
    EXPECT_EQ(status, "Checking for updates...");
    // Text on a face: far more than the one colour of a window that was never painted.
    EXPECT_GT(colours, 2u) << "the window was not painted during the wait";
}

} // namespace
} // namespace ovt

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    ovt::test::CSandbox sandbox;
    ovt::g_pDisplay = new ovt::CDisplay;
    testing::AddGlobalTestEnvironment(ovt::g_pDisplay);
    return RUN_ALL_TESTS();
}
