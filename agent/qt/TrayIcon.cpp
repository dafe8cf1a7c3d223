#include "agent/qt/TrayIcon.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QMenu>

#include "agent/qt/IconTable.h"
#include "agent/qt/MenuTable.h"
#include "agent/qt/StringTable.h"
#include "platform/Log.h"

namespace ovt::ui {

namespace {

/** What a StatusNotifier host shows when the pointer rests on the icon. */
constexpr const char* kHostToolTip = "Orvanta Navrail";

/** The mouse message a click on the icon stands for; 0 for none. */
int MouseMessageOf(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Context:
        return WM_RBUTTONUP;
    case QSystemTrayIcon::DoubleClick:
        return WM_LBUTTONDBLCLK;
    case QSystemTrayIcon::Trigger:
        return WM_LBUTTONUP;
    case QSystemTrayIcon::MiddleClick:
        return WM_MBUTTONUP;
    case QSystemTrayIcon::Unknown:
        break;
    }
    return 0;
}

/**
 * Whether Qt sends its tray icons to a StatusNotifier host. Qt asks once per process, when it
 * makes its first tray icon, whether a watcher with a host is on the session bus, and keeps the
 * answer; asking the same when the first icon is made gives the same answer.
 */
bool QtUsesStatusNotifier(const CTrayHostWatch& hostWatch)
{
    static const bool bStatusNotifier = hostWatch.IsStatusNotifierHostPresent();
    return bStatusNotifier;
}

} // namespace

CTrayNotifyEvent::CTrayNotifyEvent(int nCallbackMessage, unsigned nIconId, int nMouseMessage)
    : QEvent(CallbackType(nCallbackMessage)), m_nIconId(nIconId), m_nMouseMessage(nMouseMessage)
{}

QEvent::Type CTrayNotifyEvent::CallbackType(int nCallbackMessage)
{
    return static_cast<QEvent::Type>(QEvent::User + nCallbackMessage);
}

CTrayIcon::CTrayIcon(unsigned nID) : m_nID(nID), m_strTip(res::LoadString(nID))
{
    QObject::connect(&m_hostWatch, &CTrayHostWatch::StatusNotifierHostAppeared, &m_hostWatch,
                     [this] { DockWhenPossible(); });
    QObject::connect(&m_hostWatch, &CTrayHostWatch::XEmbedTrayAppeared, &m_hostWatch, [this] { DockWhenPossible(); });
}

CTrayIcon::~CTrayIcon()
{
    SetTrayIcon(0u);
    delete m_pMenu.data();
    m_windowHook.InstallHook(nullptr);
}

void CTrayIcon::SetCommandTarget(CommandHandler routeCommand, CommandHandler isCommandEnabled)
{
    m_routeCommand = std::move(routeCommand);
    m_isCommandEnabled = std::move(isCommandEnabled);
}

void CTrayIcon::BindToWindow(QWidget* pWnd, int nCallbackMessage)
{
    m_pWnd = pWnd;
    m_nCallbackMessage = nCallbackMessage;
    m_windowHook.InstallHook(nullptr);
    m_windowHook.InstallHook(pWnd);
}

bool CTrayIcon::SetTrayIcon(unsigned nResourceId)
{
    if (nResourceId == 0)
        return SetTrayIcon(QIcon());
    m_strTip = res::LoadString(nResourceId);
    return SetTrayIcon(res::LoadIcon(nResourceId));
}

bool CTrayIcon::SetTrayIcon(const QIcon& icon)
{
    if (icon.isNull()) {
        if (IsShown() && m_pSystemTray)
            m_pSystemTray->hide();
        m_icon = QIcon();
        return true;
    }
    m_icon = icon;
    DockWhenPossible();
    return true;
}

void CTrayIcon::DockWhenPossible()
{
    if (!IsShown())
        return;
    if (!m_pSystemTray) {
        if (!m_hostWatch.IsStatusNotifierHostPresent() && !m_hostWatch.IsXEmbedTrayPresent()) {
            LogText(ELogLevel::Info, lcTray, "no notification area yet: the icon appears when one does");
            return;
        }
        CreateSystemTray();
    }
    m_pSystemTray->setToolTip(m_bStatusNotifier ? QString::fromUtf8(kHostToolTip) : QString::fromStdString(m_strTip));
    m_pSystemTray->setIcon(m_icon);
    m_pSystemTray->show();
}

void CTrayIcon::CreateSystemTray()
{
    m_bStatusNotifier = QtUsesStatusNotifier(m_hostWatch);
    m_pSystemTray = std::make_unique<QSystemTrayIcon>();
    QObject::connect(m_pSystemTray.get(), &QSystemTrayIcon::activated, m_pSystemTray.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) { OnActivated(reason); });
    if (!m_bStatusNotifier)
        return;
    LogText(ELogLevel::Info, lcTray, "the icon goes to the StatusNotifier host");
    // The host draws this menu; it asks for the items' states each time it opens it.
    if (const res::SMenu* pMenu = res::LoadMenu(m_nID); pMenu && !pMenu->items.empty()) {
        m_pHostMenu.reset(BuildMenu(*pMenu));
        QObject::connect(m_pHostMenu.get(), &QMenu::aboutToShow, m_pHostMenu.get(),
                         [this] { UpdateMenuStates(*m_pHostMenu); });
        UpdateMenuStates(*m_pHostMenu);
        m_pSystemTray->setContextMenu(m_pHostMenu.get());
    }
}

void CTrayIcon::OnActivated(QSystemTrayIcon::ActivationReason reason)
{
    // A host's activation is its left click, which stands for the default command as an XEmbed
    // double-click does.
    if (m_bStatusNotifier && reason == QSystemTrayIcon::Trigger)
        reason = QSystemTrayIcon::DoubleClick;
    // The event reaches the window through its queue: whatever it starts runs outside Qt's
    // handling of the click.
    const int nMouseMessage = MouseMessageOf(reason);
    if (m_pWnd && nMouseMessage != 0)
        QCoreApplication::postEvent(m_pWnd, new CTrayNotifyEvent(m_nCallbackMessage, m_nID, nMouseMessage));
}

bool CTrayIcon::OnIconEvent(unsigned nIconId, int nMouseMessage)
{
    // Qt reports a double-click as a click followed by the double-click: the click must do
    // nothing, or one double-click would act twice.
    if (nIconId != m_nID || (nMouseMessage != WM_RBUTTONUP && nMouseMessage != WM_LBUTTONDBLCLK))
        return false;
    const res::SMenu* pMenu = res::LoadMenu(m_nID);
    if (!pMenu || pMenu->items.empty())
        return false;
    if (nMouseMessage == WM_RBUTTONUP)
        ShowMenu(*pMenu);
    else
        PostCommand(pMenu->items.front().nID);
    return true;
}

void CTrayIcon::ShowMenu(const res::SMenu& menu)
{
    // Built afresh each time, so that every item shows the state the enable rule gives it now.
    if (m_pMenu)
        m_pMenu->deleteLater();
    m_pMenu = BuildMenu(menu);
    UpdateMenuStates(*m_pMenu);
    m_pMenu->popup(QCursor::pos());
}

QMenu* CTrayIcon::BuildMenu(const res::SMenu& menu) const
{
    auto* pMenu = new QMenu(QString::fromUtf8(menu.pszTitle));
    for (const res::SMenuItem& item : menu.items) {
        if (item.IsSeparator()) {
            pMenu->addSeparator();
            continue;
        }
        QAction* pAction = pMenu->addAction(QCoreApplication::translate(res::kMenuTextContext, item.pszText));
        const int nID = item.nID;
        pAction->setData(nID);
        QObject::connect(pAction, &QAction::triggered, pAction, [this, nID] { PostCommand(nID); });
    }
    QAction* pDefault = pMenu->actions().value(0);
    QFont font = pDefault->font();
    font.setBold(true);
    pDefault->setFont(font);
    pMenu->setDefaultAction(pDefault);
    return pMenu;
}

void CTrayIcon::UpdateMenuStates(QMenu& menu) const
{
    for (QAction* pAction : menu.actions()) {
        if (!pAction->isSeparator())
            pAction->setEnabled(!m_isCommandEnabled || m_isCommandEnabled(pAction->data().toInt()));
    }
}

void CTrayIcon::PostCommand(int nID) const
{
    // The command reaches the window through its queue: it runs after the icon's own code, so it
    // may close the window and delete this icon.
    if (m_pWnd && m_routeCommand)
        QMetaObject::invokeMethod(
            m_pWnd.data(), [routeCommand = m_routeCommand, nID] { routeCommand(nID); }, Qt::QueuedConnection);
}

bool CTrayIcon::CTrayIconHook::HandleMessage(QEvent* pEvent)
{
    if (pEvent->type() == CTrayNotifyEvent::CallbackType(m_pOwner->m_nCallbackMessage) &&
        m_hWndHooked == m_pOwner->m_pWnd) {
        if (const auto* pNotify = dynamic_cast<const CTrayNotifyEvent*>(pEvent))
            m_pOwner->OnIconEvent(pNotify->m_nIconId, pNotify->m_nMouseMessage);
    }
    return CSubclassWnd::HandleMessage(pEvent);
}

} // namespace ovt::ui
