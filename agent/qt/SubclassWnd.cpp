#include "agent/qt/SubclassWnd.h"

#include <QEvent>
#include <QWidget>

namespace ovt::ui {

CSubclassWnd::~CSubclassWnd()
{
    if (m_hWndHooked)
        InstallHook(nullptr);
}

bool CSubclassWnd::InstallHook(QWidget* pWnd)
{
    if (pWnd)
        GetWindowHookMap().AddHook(pWnd, this);
    else if (m_hWndHooked)
        GetWindowHookMap().RemoveHook(this);
    m_hWndHooked = pWnd;
    return true;
}

bool CSubclassWnd::HandleMessage(QEvent* pEvent)
{
    // After the last hook the event goes on to the window: a filter that does not consume an
    // event lets Qt deliver it to the watched object.
    return m_pNextHook ? m_pNextHook->HandleMessage(pEvent) : false;
}

void CWindowHookMap::AddHook(QWidget* pWnd, CSubclassWnd* pHook)
{
    SChain& chain = m_mapChains[pWnd];
    if (!chain.pHead) {
        pWnd->installEventFilter(this);
        // A widget being destroyed announces it with destroyed() and its last event, Destroy;
        // whichever comes first takes the hooks off (Qt 6 sends destroyed() first).
        chain.destroyed = connect(pWnd, &QObject::destroyed, this, [this](QObject* pObj) { RemoveAllHooks(pObj); });
    }
    pHook->m_pNextHook = chain.pHead;
    chain.pHead = pHook;
}

void CWindowHookMap::RemoveHook(CSubclassWnd* pHook)
{
    QObject* pWnd = pHook->m_hWndHooked;
    const auto found = m_mapChains.find(pWnd);
    if (found == m_mapChains.end())
        return;
    SChain& chain = found->second;
    if (chain.pHead == pHook) {
        chain.pHead = pHook->m_pNextHook;
    } else {
        CSubclassWnd* pPrevious = chain.pHead;
        while (pPrevious && pPrevious->m_pNextHook != pHook)
            pPrevious = pPrevious->m_pNextHook;
        if (pPrevious)
            pPrevious->m_pNextHook = pHook->m_pNextHook;
    }
    pHook->m_pNextHook = nullptr;
    if (!chain.pHead) {
        disconnect(chain.destroyed);
        m_mapChains.erase(found);
        pWnd->removeEventFilter(this);
    }
}

void CWindowHookMap::RemoveAllHooks(const QObject* pWnd)
{
    // Works on the object alone, so that it can run while the window is half destroyed.
    const auto found = m_mapChains.find(pWnd);
    if (found == m_mapChains.end())
        return;
    for (CSubclassWnd* pHook = found->second.pHead; pHook;) {
        CSubclassWnd* pNext = pHook->m_pNextHook;
        pHook->m_pNextHook = nullptr;
        pHook->m_hWndHooked = nullptr;
        pHook = pNext;
    }
    disconnect(found->second.destroyed);
    m_mapChains.erase(found);
    const_cast<QObject*>(pWnd)->removeEventFilter(this);
}

CSubclassWnd* CWindowHookMap::FindFirstHook(const QObject* pWnd) const
{
    const auto found = m_mapChains.find(pWnd);
    return found == m_mapChains.end() ? nullptr : found->second.pHead;
}

bool CWindowHookMap::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    CSubclassWnd* pHead = FindFirstHook(pWatched);
    if (!pHead)
        return false;
    // The window's last event: its hooks come off and none of them sees it.
    if (pEvent->type() == QEvent::Destroy) {
        RemoveAllHooks(pWatched);
        return false;
    }
    return pHead->HandleMessage(pEvent);
}

CWindowHookMap& GetWindowHookMap()
{
    static CWindowHookMap map;
    return map;
}

} // namespace ovt::ui
