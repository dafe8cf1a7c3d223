#include "agent/qt/TrayIcon.h"

#include <chrono>
#include <clocale>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/res/Resource.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/QtWait.h"
#include "tests/support/Sandbox.h"
#include "tests/support/SessionBus.h"
#include "tests/support/Xvfb.h"

// The tray icon on a StatusNotifier host: a session bus and an X server of the test's own, and a
// watcher of our own (tests/support/status_notifier_watcher.py) that plays the panel, started
// after the icon exists, as when the agent starts before the panel at login.

namespace ovt::ui {
namespace {

using namespace std::chrono_literals;
using res::ID_RUN_BROWSER;
using res::ID_UPDATE_NOW;
using res::IDR_TRAYMENU;
using test::PumpUntil;
using testing::ElementsAre;

constexpr const char* kWatcherScript = OVT_TEST_SUPPORT_DIR "/status_notifier_watcher.py";
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

/** The desktop of these tests: Xvfb without a tray, a session bus, and the QApplication on xcb. */
class CBusDesktop : public testing::Environment
{
public:
    explicit CBusDesktop(const test::CSandbox& sandbox) : m_bus(sandbox.Path("bus")) {}

    void SetUp() override
    {
        if (!m_xvfb.Start(test::CXvfb::EWindowManager::None, &m_strError) || !m_bus.Start(&m_strError))
            return;
        qputenv("QT_QPA_PLATFORM", "xcb");
        static int argc = 1;
        static char name[] = "OVTHotlist";
        static char* argv[] = {name, nullptr};
        m_pApplication = std::make_unique<QApplication>(argc, argv);
        m_bReady = true;
    }

    void TearDown() override
    {
        m_pApplication.reset();
        m_xvfb.Stop();
    }

    bool IsReady(std::string* pError) const
    {
        *pError = m_strError;
        return m_bReady;
    }

private:
    test::CXvfb m_xvfb;
    test::CSessionBus m_bus;
    std::unique_ptr<QApplication> m_pApplication;
    bool m_bReady = false;
    std::string m_strError;
};

CBusDesktop* g_pDesktop = nullptr;

/** The watcher process: one JSON object per line out, one command per line in. */
class CWatcher
{
public:
    bool Start()
    {
        if (!m_process.Start({"/usr/bin/python3", kWatcherScript}))
            return false;
        const std::optional<QJsonObject> ready = Read();
        return ready && ready->value("ready").toBool();
    }

    void Send(const std::string& command) { m_process.WriteLine(command); }

    /** The next line, read while Qt handles its events (the icon answers the watcher's calls). */
    std::optional<QJsonObject> Read()
    {
        std::optional<std::string> line;
        if (!PumpUntil([&] { return (line = m_process.ReadLine(10ms)).has_value() && !line->empty(); }))
            return std::nullopt;
        return QJsonDocument::fromJson(QByteArray::fromStdString(*line)).object();
    }

private:
    test::CChildProcess m_process;
};

class StatusNotifierTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(g_pDesktop->IsReady(&error)) << error;
        m_icon.SetCommandTarget([this](int nID) { return RouteCommand(nID); },
                                [this](int nID) { return IsCommandEnabled(nID); });
        m_icon.BindToWindow(&m_window, WM_TRAY_NOTIFY);
        ASSERT_TRUE(m_icon.SetTrayIcon(IDR_TRAYMENU));
        // No panel yet: the icon waits for one. The bus answers a call only once it has taken the
        // calls made before it, the icon's watch for a panel among them.
        ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcherService).value());
        ASSERT_TRUE(m_watcher.Start()) << "the watcher did not start";
        const std::optional<QJsonObject> registered = m_watcher.Read();
        ASSERT_TRUE(registered && registered->contains("registered"))
            << "the item did not register: " << (registered ? QJsonDocument(*registered).toJson().toStdString() : "");
        m_item = *registered;
    }

    bool IsCommandEnabled(int nID) const
    {
        return !m_bUpdateRunning || (nID != ID_RUN_BROWSER && nID != ID_UPDATE_NOW);
    }

    bool RouteCommand(int nID)
    {
        if (!IsCommandEnabled(nID))
            return false;
        m_commands.push_back(nID);
        return true;
    }

    QWidget m_window;
    CTrayIcon m_icon{IDR_TRAYMENU};
    CWatcher m_watcher;
    QJsonObject m_item; ///< what the watcher read from the item when it registered
    bool m_bUpdateRunning = false;
    std::vector<int> m_commands;
};

TEST_F(StatusNotifierTest, AnIconMadeBeforeThePanelRegistersWithItsTitleAndTooltip)
{
    EXPECT_EQ(m_item.value("tooltip").toString(), "Orvanta Navrail");
    EXPECT_EQ(m_item.value("title").toString(), "OVTHotlist");
    EXPECT_TRUE(m_item.value("menu").toString().startsWith('/')) << "no menu for the host to draw";
    EXPECT_NE(m_item.value("menu").toString(), "/");
}

TEST_F(StatusNotifierTest, ALeftClickOnTheHostRunsTheDefaultCommandOnce)
{
    m_watcher.Send("activate");
    const std::optional<QJsonObject> answer = m_watcher.Read();
    ASSERT_TRUE(answer && answer->value("activated").toBool()) << "the item did not take the click";
    EXPECT_TRUE(PumpUntil([&] { return !m_commands.empty(); }));
    // A second command of the same click would wait in the window's queue behind the first.
    ASSERT_TRUE(test::HandleQueuedEvents(m_window));
    EXPECT_THAT(m_commands, ElementsAre(ID_RUN_BROWSER));
}

class StatusNotifierMenuTest : public StatusNotifierTest, public testing::WithParamInterface<bool>
{
};

TEST_P(StatusNotifierMenuTest, TheHostDrawsTheMenuWithTheItemsEnabledAsTheRuleSaysWhenItOpens)
{
    m_bUpdateRunning = GetParam();
    m_watcher.Send("menu");
    const std::optional<QJsonObject> answer = m_watcher.Read();
    ASSERT_TRUE(answer && answer->contains("menu"))
        << "no menu: " << (answer ? QJsonDocument(*answer).toJson().toStdString() : "");
    std::vector<std::pair<std::string, bool>> items;
    for (const QJsonValue& item : answer->value("menu").toArray())
        items.emplace_back(item["label"].toString().toStdString(), item["enabled"].toBool());
    // The host shows a mnemonic's letter after '_'.
    const bool bIdle = !m_bUpdateRunning;
    EXPECT_THAT(items,
                ElementsAre(std::pair{"Run Orvanta", bIdle}, std::pair{"_Settings...", true},
                            std::pair{"_Update Now", bIdle}, std::pair{"_Help", true}, std::pair{"E_xit", true}));
}

INSTANTIATE_TEST_SUITE_P(, StatusNotifierMenuTest, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "WhileAnUpdateRuns" : "WhenIdle");
});

} // namespace
} // namespace ovt::ui

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "C.UTF-8");
    testing::InitGoogleMock(&argc, argv);
    ovt::test::CSandbox sandbox;
    // The desktop starts only when tests run, not when they are merely listed.
    ovt::ui::g_pDesktop = new ovt::ui::CBusDesktop(sandbox);
    testing::AddGlobalTestEnvironment(ovt::ui::g_pDesktop);
    return RUN_ALL_TESTS();
}
