/*
 * Owns the QApplication and the main window, and makes the first only when something must be
 * shown. Both ways in that need a screen, the failure box and the main window, first check that
 * the display can be opened and write to the log if it cannot. After CreateMainWindow succeeds,
 * Run handles events until the window's Closed signal quits the loop.
 */
#include "agent/qt/QtAgentFrontEnd.h"

#include <QApplication>

#include "agent/qt/IconTable.h"
#include "agent/qt/MainFrame.h"
#include "agent/qt/MessageBox.h"
#include "agent/qt/PlatformStartGuard.h"
#include "agent/qt/StringTable.h"
#include "agent/qt/Translation.h"
#include "platform/Display.h"
#include "platform/Log.h"

namespace ovt {

namespace {

constexpr const char* kAppTitle = "OVTHotlist";
constexpr const char* kDesktopFileName = "orvanta-ovthotlist";

} // namespace

CQtAgentFrontEnd::CQtAgentFrontEnd(int& argc, char** argv) : m_argc(argc), m_argv(argv) {}

CQtAgentFrontEnd::~CQtAgentFrontEnd()
{
    // Widgets must be gone before the QApplication is.
    m_pMainWnd.reset();
    m_pApplication.reset();
}

QApplication& CQtAgentFrontEnd::GuiApplication()
{
    if (!m_pApplication) {
        {
            // The display checked a moment ago may be gone by now.
            const CPlatformStartGuard guard;
            // The guard covers just this constructor; its scope ends before the setup below, so
            // later messages are not held back.
            m_pApplication = std::make_unique<QApplication>(m_argc, m_argv);
        }
        QApplication::setApplicationName(kAppTitle);
        // Dialogs and boxes are grouped under the agent's desktop entry and drawn with its icon.
        QGuiApplication::setDesktopFileName(kDesktopFileName);
        QApplication::setWindowIcon(res::LoadIcon(res::IDR_TRAYMENU));
        InstallAgentTranslation(*m_pApplication, AgentTranslationsFolder());
        // The main window is never shown, so closing a dialog would otherwise count as closing the
        // last window and end the agent.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    return *m_pApplication;
}

void CQtAgentFrontEnd::ShowSocketsFailure()
{
    if (!platform::CanOpenDisplay()) {
        LogText(ELogLevel::Critical, lcAgent, "Windows sockets initialization failed.");
        return;
    }
    GuiApplication();
    ui::ShowMessageBox({res::LoadString(res::IDS_SOCKETS_INIT_FAILED), kAppTitle, ui::SMessageBox::EButtons::Ok,
                        ui::SMessageBox::EIcon::Exclamation, false});
}

bool CQtAgentFrontEnd::CreateMainWindow(CAgentSettings& settings)
{
    if (!platform::CanOpenDisplay()) {
        LogText(ELogLevel::Warning, lcAgent, "no display to show the agent on");
        return false;
    }
    GuiApplication();
    m_pMainWnd = std::make_unique<CMainFrame>(settings);
    // Queued, so that the code emitting Closed finishes first, and a signal sent before Run still
    // ends the loop once it starts.
    QObject::connect(m_pMainWnd.get(), &CMainFrame::Closed, m_pApplication.get(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
    if (!m_pMainWnd->Create()) {
        LogText(ELogLevel::Warning, lcAgent, "the agent's main window or tray icon cannot be made");
        // Only the window goes; the QApplication stays and is used again by a later call.
        m_pMainWnd.reset();
        return false;
    }
    return true;
}

void CQtAgentFrontEnd::Run()
{
    GuiApplication().exec();
}

void CQtAgentFrontEnd::DestroyMainWindow()
{
    m_pMainWnd.reset();
}

} // namespace ovt
