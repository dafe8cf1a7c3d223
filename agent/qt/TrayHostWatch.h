#pragma once

#include <memory>

#include <QDBusServiceWatcher>
#include <QObject>

namespace ovt::ui {

class CXEmbedTrayWatch;

/**
 * Tells where a tray icon can be shown, and when a place for it appears: a StatusNotifier host
 * (the org.kde.StatusNotifierWatcher service on the session bus, with a host registered with it:
 * KDE, GNOME with the AppIndicator extension, waybar) or an XEmbed notification area on the X
 * display (only while Qt draws on X). Panels often start after the programs of a session, so both
 * are watched for as long as this object lives.
 */
class CTrayHostWatch : public QObject
{
    Q_OBJECT

public:
    explicit CTrayHostWatch(QObject* pParent = nullptr);
    ~CTrayHostWatch() override;

    /** The watcher runs and a host has registered with it (asks the bus). */
    bool IsStatusNotifierHostPresent() const;
    /** An XEmbed notification area exists on the X display (asks the X server). */
    bool IsXEmbedTrayPresent() const;

signals:
    /** A StatusNotifier watcher with a host appeared, or a watcher that had one was replaced. */
    void StatusNotifierHostAppeared();
    /** An XEmbed notification area took its selection. */
    void XEmbedTrayAppeared();

private slots:
    void OnWatcherRegistered();
    void OnHostRegistered();

private:
    QDBusServiceWatcher m_watcherService;
    std::unique_ptr<CXEmbedTrayWatch> m_pXEmbedTray;
};

} // namespace ovt::ui
