#include "agent/qt/TrayIcon.h"

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStyleHints>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/qt/IconTable.h"
#include "agent/res/Resource.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/QtWait.h"
#include "tests/support/Sandbox.h"
#include "tests/support/Wait.h"
#include "tests/support/Xvfb.h"

// The tray icon on a real desktop: an X server of the test's own with trayer as the notification
// area, clicked with xdotool as a user would click it. Screenshots of the docked icon and of the
// open menu are written to $OVT_SCREENSHOT_DIR when that is set.

namespace ovt::ui {
namespace {

using res::ID_EXIT_AGENT;
using res::ID_RUN_BROWSER;
using res::ID_SETTINGS;
using res::ID_UPDATE_NOW;
using res::IDR_TRAYMENU;
using test::PumpUntil;
using testing::ElementsAre;
using testing::IsEmpty;

/** Runs xdotool with these arguments and returns its output; nothing when it failed. */
std::optional<QString> Xdotool(const QStringList& arguments)
{
    QProcess xdotool;
    xdotool.start("xdotool", arguments);
    if (!xdotool.waitForFinished(10000) || xdotool.exitStatus() != QProcess::NormalExit || xdotool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(xdotool.readAllStandardOutput());
}

/** Moves the pointer to the point, then clicks there with xdotool's click arguments. */
bool ClickAt(QPoint at, const QStringList& click)
{
    // Two clicks of a button closer together in time than the double-click interval are a
    // double-click, also when they belong to different tests: a user would wait as long.
    static std::chrono::steady_clock::time_point lastClick;
    std::this_thread::sleep_until(lastClick +
                                  std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval()));
    const bool bClicked =
        Xdotool(QStringList{"mousemove", QString::number(at.x()), QString::number(at.y())} + click).has_value();
    lastClick = std::chrono::steady_clock::now();
    return bClicked;
}

bool TrayPanelExists()
{
    return Xdotool({"search", "--classname", "^panel$"}).has_value();
}

/**
 * The desktop of these tests: Xvfb, trayer docked at the top right, and the QApplication on that
 * display. Qt is kept to the XEmbed tray that trayer offers: with a session bus it cannot reach,
 * it finds no StatusNotifier host to prefer.
 */
class CTrayDesktop : public testing::Environment
{
public:
    /** A failure here fails every test (gtest would only skip them after a fatal one). */
    void SetUp() override
    {
        if (!m_xvfb.Start(test::CXvfb::EWindowManager::None, &m_strError))
            return;
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        if (!StartTray(&m_strError))
            return;
        static int argc = 1;
        static char name[] = "ui_tray_tests";
        static char* argv[] = {name, nullptr};
        m_pApplication = std::make_unique<QApplication>(argc, argv);
        if (!PumpUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) {
            m_strError = "Qt finds no tray";
            return;
        }
        // Qt has just asked the server to report the tray's end; a round trip (the grab) makes
        // sure the server has that request before a test can end the tray.
        QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 1, 1);
        m_bReady = true;
    }

    void TearDown() override
    {
        m_pApplication.reset();
        StopTray();
        m_xvfb.Stop();
    }

    bool IsReady(std::string* pError) const
    {
        *pError = m_strError;
        return m_bReady;
    }

    /** Starts trayer and waits for its panel. */
    bool StartTray(std::string* pError = nullptr)
    {
        m_pTray = std::make_unique<test::CChildProcess>();
        if (!m_pTray->Start({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                             "--transparent", "false"},
                            "/dev/null"))
            return Fail(pError, "trayer cannot be started");
        if (!test::WaitUntil(TrayPanelExists))
            return Fail(pError, m_pTray->IsRunning() ? "trayer shows no panel" : "trayer ended");
        return true;
    }

    /** Ends trayer and waits until its panel is gone. */
    bool StopTray()
    {
        if (m_pTray)
            m_pTray->Kill(SIGTERM);
        m_pTray.reset();
        return test::WaitUntil([] { return !TrayPanelExists(); });
    }

private:
    static bool Fail(std::string* pError, const char* pszWhy)
    {
        if (pError)
            *pError = pszWhy;
        return false;
    }

    test::CXvfb m_xvfb;
    std::unique_ptr<test::CChildProcess> m_pTray;
    std::unique_ptr<QApplication> m_pApplication;
    bool m_bReady = false;
    std::string m_strError;
};

CTrayDesktop* g_pDesktop = nullptr;

/** Where trayer's panel is on the screen; empty while there is none. */
std::optional<QRect> TrayPanel()
{
    const std::optional<QString> windows = Xdotool({"search", "--classname", "^panel$"});
    if (!windows)
        return std::nullopt;
    const std::optional<QString> geometry = Xdotool({"getwindowgeometry", "--shell", windows->section('\n', 0, 0)});
    if (!geometry)
        return std::nullopt;
    int x = 0, y = 0, width = 0, height = 0;
    for (const QString& line : geometry->split('\n')) {
        const QString value = line.section('=', 1);
        if (line.startsWith("X="))
            x = value.toInt();
        else if (line.startsWith("Y="))
            y = value.toInt();
        else if (line.startsWith("WIDTH="))
            width = value.toInt();
        else if (line.startsWith("HEIGHT="))
            height = value.toInt();
    }
    return QRect(x, y, width, height);
}

QImage GrabScreen(const QRect& area)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

/** Where the agent's icon is drawn inside the picture: every opaque pixel of its 22-pixel size
 *  found at one place. */
std::optional<QPoint> FindIcon(const QImage& screen)
{
    const QImage icon = res::LoadIcon(IDR_TRAYMENU).pixmap(22, 22).toImage().convertToFormat(QImage::Format_ARGB32);
    auto matchesAt = [&](int left, int top) {
        for (int y = 0; y < icon.height(); ++y) {
            for (int x = 0; x < icon.width(); ++x) {
                const QColor expected = icon.pixelColor(x, y);
                const QColor seen = screen.pixelColor(left + x, top + y);
                if (expected.alpha() == 255 &&
                    (std::abs(expected.red() - seen.red()) > 8 || std::abs(expected.green() - seen.green()) > 8 ||
                     std::abs(expected.blue() - seen.blue()) > 8))
                    return false;
            }
        }
        return true;
    };
    for (int top = 0; top + icon.height() <= screen.height(); ++top)
        for (int left = 0; left + icon.width() <= screen.width(); ++left)
            if (matchesAt(left, top))
                return QPoint(left, top);
    return std::nullopt;
}

/** The centre of the agent's icon on the screen, when the tray shows it. */
std::optional<QPoint> IconOnScreen()
{
    const std::optional<QRect> panel = TrayPanel();
    if (!panel || panel->width() < 22)
        return std::nullopt;
    const std::optional<QPoint> found = FindIcon(GrabScreen(*panel));
    if (!found)
        return std::nullopt;
    return panel->topLeft() + *found + QPoint(11, 11);
}

void SaveScreenshot(const QRect& area, const char* pszName)
{
    const QByteArray folder = qgetenv("OVT_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        GrabScreen(area).save(QDir(QString::fromLocal8Bit(folder)).filePath(pszName));
}

QMenu* OpenMenu()
{
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

/** The hidden window the icon is bound to; it notes the icon events its own handler gets. */
class CNotifyWindow : public QWidget
{
public:
    std::vector<int> m_mouseMessages;

protected:
    bool event(QEvent* pEvent) override
    {
        if (const auto* pNotify = dynamic_cast<const CTrayNotifyEvent*>(pEvent))
            m_mouseMessages.push_back(pNotify->m_nMouseMessage);
        return QWidget::event(pEvent);
    }
};

class TrayIconTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string strError;
        ASSERT_TRUE(g_pDesktop->IsReady(&strError)) << "no desktop for the tests: " << strError;
        m_pTrayIcon = std::make_unique<CTrayIcon>(IDR_TRAYMENU);
        m_pTrayIcon->SetCommandTarget([this](int nID) { return RouteCommand(nID); },
                                      [this](int nID) { return IsCommandEnabled(nID); });
        m_pTrayIcon->BindToWindow(&m_window, WM_TRAY_NOTIFY);
    }

    void TearDown() override
    {
        // A menu left open is closed as the user would close it.
        if (OpenMenu()) {
            EXPECT_TRUE(Xdotool({"key", "Escape"}).has_value());
            EXPECT_TRUE(PumpUntil([] { return OpenMenu() == nullptr; }));
        }
    }

    /** Shows the icon and waits until the tray shows it. */
    QPoint ShowIcon()
    {
        EXPECT_TRUE(m_pTrayIcon->SetTrayIcon(IDR_TRAYMENU));
        std::optional<QPoint> icon;
        EXPECT_TRUE(PumpUntil([&] { return (icon = IconOnScreen()).has_value(); }));
        return icon.value_or(QPoint());
    }

    /** Clicks on the icon and waits until the window has had this many icon events in all. */
    void ClickIcon(QPoint icon, const QStringList& click, size_t nEventsAfter)
    {
        ASSERT_TRUE(ClickAt(icon, click));
        ASSERT_TRUE(PumpUntil([&] { return m_window.m_mouseMessages.size() >= nEventsAfter; }));
    }

    // The main window's rule: while an update runs, Run and Update Now are disabled, and a
    // disabled command is dropped.
    bool IsCommandEnabled(int nID) const
    {
        return !m_bUpdateRunning || (nID != ID_RUN_BROWSER && nID != ID_UPDATE_NOW);
    }

    bool RouteCommand(int nID)
    {
        m_asked.push_back(nID);
        if (!IsCommandEnabled(nID))
            return false;
        m_carriedOut.push_back(nID);
        // Exit closes the main window, which deletes its icon.
        if (nID == ID_EXIT_AGENT)
            m_pTrayIcon.reset();
        return true;
    }

    CNotifyWindow m_window;
    std::unique_ptr<CTrayIcon> m_pTrayIcon;
    bool m_bUpdateRunning = false;
    std::vector<int> m_asked;
    std::vector<int> m_carriedOut;
};

TEST_F(TrayIconTest, TheIconDocksInTheTrayAndExitTakesItOut)
{
    const QPoint icon = ShowIcon();
    ASSERT_TRUE(m_pTrayIcon->IsShown());
    const QRect panel = TrayPanel().value();
    EXPECT_TRUE(panel.contains(icon));
    SaveScreenshot(panel.adjusted(-40, 0, 0, 8), "tray-icon.png");

    ClickIcon(icon, {"click", "3"}, 1);
    ASSERT_TRUE(PumpUntil([] { return OpenMenu() && OpenMenu()->isVisible(); }));
    QMenu* pMenu = OpenMenu();
    QAction* pExit = pMenu->actions().value(5);
    ASSERT_EQ(pExit->text(), "E&xit");
    ASSERT_TRUE(ClickAt(pMenu->mapToGlobal(pMenu->actionGeometry(pExit).center()), {"click", "1"}));

    EXPECT_TRUE(PumpUntil([this] { return m_pTrayIcon == nullptr; }));
    EXPECT_THAT(m_carriedOut, ElementsAre(ID_EXIT_AGENT));
    EXPECT_TRUE(PumpUntil([] { return !IconOnScreen(); }));
    EXPECT_EQ(GetWindowHookMap().FindFirstHook(&m_window), nullptr);
}

TEST_F(TrayIconTest, SettingNoPictureRemovesTheIconAndSettingItAgainBringsItBack)
{
    ShowIcon();

    EXPECT_TRUE(m_pTrayIcon->SetTrayIcon(0u));
    EXPECT_FALSE(m_pTrayIcon->IsShown());
    EXPECT_TRUE(PumpUntil([] { return !IconOnScreen(); }));
    // Removing what is not shown is no failure.
    EXPECT_TRUE(m_pTrayIcon->SetTrayIcon(0u));

    ShowIcon();
    EXPECT_TRUE(m_pTrayIcon->IsShown());

    // An id without a picture removes the icon as well.
    EXPECT_TRUE(m_pTrayIcon->SetTrayIcon(res::IDR_MAINFRAME));
    EXPECT_FALSE(m_pTrayIcon->IsShown());
    EXPECT_TRUE(PumpUntil([] { return !IconOnScreen(); }));
}

TEST_F(TrayIconTest, TheIconComesBackWhenTheTrayRestarts)
{
    ShowIcon();

    ASSERT_TRUE(g_pDesktop->StopTray());
    ASSERT_TRUE(PumpUntil([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }));
    ASSERT_TRUE(g_pDesktop->StartTray());

    EXPECT_TRUE(PumpUntil([] { return IconOnScreen().has_value(); }));
    EXPECT_TRUE(m_pTrayIcon->IsShown());
}

TEST_F(TrayIconTest, WithoutATrayTheAgentGoesOnAndTheIconAppearsWithTheTray)
{
    ASSERT_TRUE(g_pDesktop->StopTray());
    ASSERT_TRUE(PumpUntil([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }));

    EXPECT_TRUE(m_pTrayIcon->SetTrayIcon(IDR_TRAYMENU));
    EXPECT_TRUE(m_pTrayIcon->IsShown());
    // The icon's events still work without a tray.
    EXPECT_TRUE(m_pTrayIcon->OnIconEvent(IDR_TRAYMENU, WM_LBUTTONDBLCLK));
    // The commands the icon sent wait in the window's queue.
    ASSERT_TRUE(test::HandleQueuedEvents(m_window));
    EXPECT_THAT(m_carriedOut, ElementsAre(ID_RUN_BROWSER));

    ASSERT_TRUE(g_pDesktop->StartTray());
    EXPECT_TRUE(PumpUntil([] { return IconOnScreen().has_value(); }));
}

/** The menu's items as text, "-" for a separator, with "(grayed)" after a disabled one. */
std::vector<std::string> Items(const QMenu& menu)
{
    std::vector<std::string> items;
    for (const QAction* pAction : menu.actions())
        items.push_back(
            pAction->isSeparator() ? "-" : pAction->text().toStdString() + (pAction->isEnabled() ? "" : " (grayed)"));
    return items;
}

class TrayIconMenuTest : public TrayIconTest, public testing::WithParamInterface<bool>
{
};

TEST_P(TrayIconMenuTest, ARightClickOpensTheMenuAtTheCursorWithTheDefaultInBold)
{
    m_bUpdateRunning = GetParam();
    const QPoint icon = ShowIcon();

    ClickIcon(icon, {"click", "3"}, 1);
    ASSERT_TRUE(PumpUntil([] { return OpenMenu() && OpenMenu()->isVisible(); }));

    const QMenu& menu = *OpenMenu();
    if (m_bUpdateRunning)
        EXPECT_THAT(Items(menu),
                    ElementsAre("Run Orvanta (grayed)", "&Settings...", "&Update Now (grayed)", "-", "&Help", "E&xit"));
    else
        EXPECT_THAT(Items(menu), ElementsAre("Run Orvanta", "&Settings...", "&Update Now", "-", "&Help", "E&xit"));
    ASSERT_EQ(menu.defaultAction(), menu.actions().value(0));
    EXPECT_TRUE(menu.defaultAction()->font().bold());
    EXPECT_FALSE(menu.actions().value(1)->font().bold());
    // Placed at the cursor, moved only as far as the screen's edge makes it.
    EXPECT_LE(std::abs(menu.geometry().top() - icon.y()), 1);
    EXPECT_LE(menu.geometry().left(), icon.x());
    EXPECT_THAT(m_window.m_mouseMessages, ElementsAre(WM_RBUTTONUP));
    EXPECT_THAT(m_asked, IsEmpty());

    if (!m_bUpdateRunning)
        SaveScreenshot(QRect(QPoint(menu.geometry().left() - 8, 0), TrayPanel()->bottomRight() + QPoint(0, 8))
                           .united(menu.geometry().adjusted(-8, 0, 0, 8)),
                       "tray-menu.png");
}

TEST_P(TrayIconMenuTest, ADoubleClickSendsTheDefaultCommandOnceWhichTheRouterDropsDuringAnUpdate)
{
    m_bUpdateRunning = GetParam();
    const QPoint icon = ShowIcon();

    // Qt reports the first click of a double-click as a click of its own.
    ClickIcon(icon, {"click", "--repeat", "2", "--delay", "80", "1"}, 2);
    // A middle click after it: once the window has that, everything before it has been handled.
    ClickIcon(icon, {"click", "2"}, 3);

    EXPECT_THAT(m_window.m_mouseMessages, ElementsAre(WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_MBUTTONUP));
    EXPECT_THAT(m_asked, ElementsAre(ID_RUN_BROWSER));
    if (m_bUpdateRunning)
        EXPECT_THAT(m_carriedOut, IsEmpty());
    else
        EXPECT_THAT(m_carriedOut, ElementsAre(ID_RUN_BROWSER));
    EXPECT_EQ(OpenMenu(), nullptr);
}

TEST_P(TrayIconMenuTest, ChoosingAnItemSendsItsCommandAndAGrayedItemCannotBeChosen)
{
    m_bUpdateRunning = GetParam();
    const QPoint icon = ShowIcon();
    ClickIcon(icon, {"click", "3"}, 1);
    ASSERT_TRUE(PumpUntil([] { return OpenMenu() && OpenMenu()->isVisible(); }));
    QMenu* pMenu = OpenMenu();
    auto itemCentre = [pMenu](int nIndex) {
        return pMenu->mapToGlobal(pMenu->actionGeometry(pMenu->actions().value(nIndex)).center());
    };

    // "&Update Now": grayed during an update, so the click does not choose it.
    ASSERT_TRUE(ClickAt(itemCentre(2), {"click", "1"}));
    if (m_bUpdateRunning) {
        ASSERT_TRUE(ClickAt(itemCentre(1), {"click", "1"}));
        ASSERT_TRUE(PumpUntil([&] { return !m_asked.empty(); }));
        EXPECT_THAT(m_asked, ElementsAre(ID_SETTINGS));
    } else {
        ASSERT_TRUE(PumpUntil([&] { return !m_asked.empty(); }));
        EXPECT_THAT(m_asked, ElementsAre(ID_UPDATE_NOW));
    }
    EXPECT_TRUE(PumpUntil([] { return OpenMenu() == nullptr; }));
}

INSTANTIATE_TEST_SUITE_P(UpdateRunning, TrayIconMenuTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "DuringAnUpdate" : "Idle");
                         });

/** One icon event handed straight to OnIconEvent. */
struct SIconEvent
{
    const char* pszName;
    unsigned nIconId;
    int nMouseMessage;
    bool bActs;
    bool bOpensMenu;
    std::vector<int> commands;
};

void PrintTo(const SIconEvent& event, std::ostream* pOut)
{
    *pOut << event.pszName;
}

class TrayIconEventTest : public TrayIconTest, public testing::WithParamInterface<SIconEvent>
{
};

TEST_P(TrayIconEventTest, OnlyARightClickAndALeftDoubleClickOnThisIconDoAnything)
{
    const SIconEvent& event = GetParam();

    EXPECT_EQ(m_pTrayIcon->OnIconEvent(event.nIconId, event.nMouseMessage), event.bActs);

    EXPECT_EQ(OpenMenu() != nullptr, event.bOpensMenu);
    // The commands the icon sent wait in the window's queue.
    ASSERT_TRUE(test::HandleQueuedEvents(m_window));
    EXPECT_EQ(m_asked, event.commands);
}

constexpr int WM_MOUSEMOVE = 0x0200;
constexpr int WM_LBUTTONDOWN = 0x0201;
constexpr int WM_RBUTTONDOWN = 0x0204;
constexpr int WM_RBUTTONDBLCLK = 0x0206;

INSTANTIATE_TEST_SUITE_P(
    Events, TrayIconEventTest,
    testing::Values(SIconEvent{"RightButtonUp", IDR_TRAYMENU, WM_RBUTTONUP, true, true, {}},
                    SIconEvent{"LeftDoubleClick", IDR_TRAYMENU, WM_LBUTTONDBLCLK, true, false, {ID_RUN_BROWSER}},
                    SIconEvent{"LeftButtonUp", IDR_TRAYMENU, WM_LBUTTONUP, false, false, {}},
                    SIconEvent{"MiddleButtonUp", IDR_TRAYMENU, WM_MBUTTONUP, false, false, {}},
                    SIconEvent{"MouseMove", IDR_TRAYMENU, WM_MOUSEMOVE, false, false, {}},
                    SIconEvent{"LeftButtonDown", IDR_TRAYMENU, WM_LBUTTONDOWN, false, false, {}},
                    SIconEvent{"RightButtonDown", IDR_TRAYMENU, WM_RBUTTONDOWN, false, false, {}},
                    SIconEvent{"RightDoubleClick", IDR_TRAYMENU, WM_RBUTTONDBLCLK, false, false, {}},
                    SIconEvent{"AnotherIconsDoubleClick", IDR_TRAYMENU + 1, WM_LBUTTONDBLCLK, false, false, {}},
                    SIconEvent{"AnotherIconsRightClick", IDR_TRAYMENU + 1, WM_RBUTTONUP, false, false, {}}),
    [](const testing::TestParamInfo<SIconEvent>& info) { return std::string(info.param.pszName); });

} // namespace
} // namespace ovt::ui

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "C.UTF-8");
    testing::InitGoogleMock(&argc, argv);
    ovt::test::CSandbox sandbox;
    // The desktop starts only when tests run, not when they are merely listed.
    ovt::ui::g_pDesktop = new ovt::ui::CTrayDesktop;
    testing::AddGlobalTestEnvironment(ovt::ui::g_pDesktop);
    return RUN_ALL_TESTS();
}
