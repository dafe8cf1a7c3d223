#include "agent/qt/TrayHostWatch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QGuiApplication>

#include "agent/qt/XEmbedTrayWatch.h"
#include "platform/Log.h"

namespace ovt::ui {

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kWatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
// A panel that does not answer must not hold the agent up for long.
constexpr int kBusTimeoutMs = 2000;

} // namespace

CTrayHostWatch::CTrayHostWatch(QObject* pParent)
    : QObject(pParent),
      m_watcherService(kWatcherService, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForRegistration)
{
    connect(&m_watcherService, &QDBusServiceWatcher::serviceRegistered, this, &CTrayHostWatch::OnWatcherRegistered);
    // The subscription follows the service name, so it holds for a watcher that starts later.
    QDBusConnection::sessionBus().connect(kWatcherService, kWatcherPath, kWatcherInterface,
                                          QStringLiteral("StatusNotifierHostRegistered"), this,
                                          SLOT(OnHostRegistered()));
    // Qt reads its X display only on xcb; on Wayland no XEmbed tray can take the icon.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        m_pXEmbedTray = std::make_unique<CXEmbedTrayWatch>([this] { emit XEmbedTrayAppeared(); });
}

CTrayHostWatch::~CTrayHostWatch() = default;

bool CTrayHostWatch::IsStatusNotifierHostPresent() const
{
    // Asked as Qt asks when it chooses where its tray icons go: the property read through an
    // interface object built from the watcher's own description.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kWatcherService))
        return false;
    QDBusInterface watcher(kWatcherService, kWatcherPath, kWatcherInterface, bus);
    watcher.setTimeout(kBusTimeoutMs);
    return watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool();
}

bool CTrayHostWatch::IsXEmbedTrayPresent() const
{
    return m_pXEmbedTray && m_pXEmbedTray->IsTrayPresent();
}

void CTrayHostWatch::OnWatcherRegistered()
{
    LogText(ELogLevel::Info, lcTray, "a StatusNotifier watcher appeared");
    if (IsStatusNotifierHostPresent())
        emit StatusNotifierHostAppeared();
}

void CTrayHostWatch::OnHostRegistered()
{
    emit StatusNotifierHostAppeared();
}

} // namespace ovt::ui
