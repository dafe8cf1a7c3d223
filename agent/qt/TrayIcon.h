#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QEvent>
#include <QIcon>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include "agent/qt/SubclassWnd.h"
#include "agent/qt/TrayHostWatch.h"

class QMenu;

namespace ovt::res {
struct SMenu;
}

namespace ovt::ui {

/** The callback message with which the main window binds its tray icon. */
inline constexpr int WM_TRAY_NOTIFY = 0x0400;

// Mouse messages a tray icon reports to its window: the button went up after a click, or the left
// button was double-clicked.
inline constexpr int WM_LBUTTONUP = 0x0202;
inline constexpr int WM_LBUTTONDBLCLK = 0x0203;
inline constexpr int WM_RBUTTONUP = 0x0205;
inline constexpr int WM_MBUTTONUP = 0x0208;

/**
 * What a tray icon posts to its window for each mouse event on the icon: an event of the type
 * CallbackType(callback message) that carries the icon's id and the mouse message.
 */
class CTrayNotifyEvent : public QEvent
{
public:
    CTrayNotifyEvent(int nCallbackMessage, unsigned nIconId, int nMouseMessage);

    /** The event type of a callback message: QEvent::User plus the message. */
    static QEvent::Type CallbackType(int nCallbackMessage);

    const unsigned m_nIconId;  ///< the id of the icon that was clicked
    const int m_nMouseMessage; ///< WM_RBUTTONUP, WM_LBUTTONDBLCLK, ...
};

/**
 * The agent's icon in the notification area. It turns mouse events on the icon into the tray menu
 * or the menu's default command, and hands every command to the router it is given; it decides
 * nothing itself. The icon's id names its picture, its tooltip string (the agent has none, so the
 * icon shows no tooltip) and its menu.
 *
 * A mouse event travels through the bound window: the icon posts a CTrayNotifyEvent to it, and
 * the icon's hook on that window sees the event first, calls OnIconEvent, then lets the window
 * have it.
 *
 * The desktop's tray is Qt's business once QSystemTrayIcon exists, but Qt chooses between a
 * StatusNotifier host and an XEmbed tray only once per process, when its first tray icon is made,
 * and it never looks again. So the QSystemTrayIcon is made only when a place for it exists (a
 * StatusNotifier host, or an XEmbed tray on X), also when that place appears after the agent
 * started. From then on Qt docks the icon again when the tray restarts, and registers it again
 * with a StatusNotifier watcher that restarts. Until then the icon counts as shown all the same
 * and the agent goes on without a visible icon.
 *
 * On a StatusNotifier host the host draws the menu (the same items, enabled as the rule says when
 * it opens), a left click carries out the default command, and the tooltip is "Orvanta Navrail".
 */
class CTrayIcon
{
public:
    /** Router of a command (true when it was carried out), and the enable rule of a command. */
    using CommandHandler = std::function<bool(int nID)>;

    explicit CTrayIcon(unsigned nID);
    /** Removes the icon from the tray and takes the hook off the bound window. */
    virtual ~CTrayIcon();
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    /** Where the commands go: routeCommand carries a command out (or drops it when disabled);
     *  isCommandEnabled tells the state each menu item takes when the menu opens. */
    void SetCommandTarget(CommandHandler routeCommand, CommandHandler isCommandEnabled);

    /** The window that receives the icon's events as CTrayNotifyEvents of the callback message;
     *  the icon's hook goes on that window. Bind before the icon is first shown. */
    void BindToWindow(QWidget* pWnd, int nCallbackMessage);

    /** Shows the picture with this id (and its tooltip string) in the tray, or changes the shown
     *  one; id 0, or an id without a picture, removes the icon. @return always true: a missing
     *  tray is no failure (the icon appears when a tray does) */
    bool SetTrayIcon(unsigned nResourceId);
    /** Shows, changes or (with a null icon) removes the icon. @return always true */
    bool SetTrayIcon(const QIcon& icon);
    /** True while the icon is meant to be in the tray. */
    bool IsShown() const { return !m_icon.isNull(); }

    /** A right-button click on this icon opens the menu at the cursor, with the default item in
     *  bold and each item enabled as the enable rule says now; a left double-click sends the
     *  default item's command. Commands reach the router through the bound window's queue.
     *  @return true when it acted; other events and ids do nothing */
    virtual bool OnIconEvent(unsigned nIconId, int nMouseMessage);

private:
    class CTrayIconHook : public CSubclassWnd
    {
    public:
        explicit CTrayIconHook(CTrayIcon* pOwner) : m_pOwner(pOwner) {}
        bool HandleMessage(QEvent* pEvent) override;

        CTrayIcon* const m_pOwner;
    };

    /** Makes Qt's tray icon when a place for it exists and it is wanted, and shows it. */
    void DockWhenPossible();
    void CreateSystemTray();
    void OnActivated(QSystemTrayIcon::ActivationReason reason);
    void ShowMenu(const res::SMenu& menu);
    /** A menu of these items; each one posts its command when chosen. */
    QMenu* BuildMenu(const res::SMenu& menu) const;
    /** Enables each item of the menu as the enable rule says now. */
    void UpdateMenuStates(QMenu& menu) const;
    void PostCommand(int nID) const;

    const unsigned m_nID;
    std::string m_strTip;
    QPointer<QWidget> m_pWnd;
    int m_nCallbackMessage = 0;
    QIcon m_icon;                       ///< the shown picture; null while no icon is shown
    QPointer<QMenu> m_pMenu;            ///< the menu last opened
    std::unique_ptr<QMenu> m_pHostMenu; ///< the menu a StatusNotifier host draws
    CTrayHostWatch m_hostWatch;
    std::unique_ptr<QSystemTrayIcon> m_pSystemTray; ///< made when a tray first exists
    bool m_bStatusNotifier = false;                 ///< Qt's icon goes to a StatusNotifier host
    CommandHandler m_routeCommand;
    CommandHandler m_isCommandEnabled;
    CTrayIconHook m_windowHook{this};
};

} // namespace ovt::ui
