#include "agent/ui/TrayIcon.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QLoggingCategory>
#include <QMenu>

#include "agent/res/IconTable.h"
#include "agent/res/MenuTable.h"
#include "agent/res/StringTable.h"

namespace ovt::ui {

namespace {

Q_LOGGING_CATEGORY(lcTray, "ovt.tray")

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
    QObject::connect(&m_systemTray, &QSystemTrayIcon::activated, &m_systemTray,
                     [this](QSystemTrayIcon::ActivationReason reason) { OnActivated(reason); });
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
        if (IsShown()) {
            m_systemTray.hide();
            m_icon = QIcon();
        }
        return true;
    }
    m_systemTray.setToolTip(QString::fromStdString(m_strTip));
    m_systemTray.setIcon(icon);
    if (!IsShown()) {
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            qCInfo(lcTray) << "no notification area yet: the icon appears when one does";
        m_systemTray.show();
    }
    m_icon = icon;
    return true;
}

void CTrayIcon::OnActivated(QSystemTrayIcon::ActivationReason reason)
{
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
    m_pMenu = new QMenu(QString::fromUtf8(menu.pszTitle));
    for (const res::SMenuItem& item : menu.items) {
        if (item.IsSeparator()) {
            m_pMenu->addSeparator();
            continue;
        }
        QAction* pAction = m_pMenu->addAction(QCoreApplication::translate(res::kMenuTextContext, item.pszText));
        pAction->setEnabled(!m_isCommandEnabled || m_isCommandEnabled(item.nID));
        const int nID = item.nID;
        QObject::connect(pAction, &QAction::triggered, pAction, [this, nID] { PostCommand(nID); });
    }
    QAction* pDefault = m_pMenu->actions().value(0);
    QFont font = pDefault->font();
    font.setBold(true);
    pDefault->setFont(font);
    m_pMenu->setDefaultAction(pDefault);
    m_pMenu->popup(QCursor::pos());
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
