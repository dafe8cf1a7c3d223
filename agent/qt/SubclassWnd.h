#pragma once

#include <unordered_map>

#include <QMetaObject>
#include <QObject>

class QEvent;
class QWidget;

namespace ovt::ui {

/**
 * A hook on an existing window: it sees each of the window's events before the window does and
 * passes it on. Any number of hooks can sit on one window; the one installed last sees an event
 * first. Hooks are used on the user-interface thread only.
 */
class CSubclassWnd
{
public:
    CSubclassWnd() = default;
    /** Takes the hook off its window if it is still on one. */
    virtual ~CSubclassWnd();
    CSubclassWnd(const CSubclassWnd&) = delete;
    CSubclassWnd& operator=(const CSubclassWnd&) = delete;

    /** With a window: puts the hook at the head of that window's chain. With null: takes the hook
     *  off its window if it is on one. Take a hook off one window before putting it on another.
     *  @return always true */
    bool InstallHook(QWidget* pWnd);

    /** Sees one event of the hooked window. This version passes it on to the next hook, and after
     *  the last hook to the window itself. A subclass does its own work and then calls this.
     *  @return true when the event was consumed, so that neither later hooks nor the window see it */
    virtual bool HandleMessage(QEvent* pEvent);

    QWidget* m_hWndHooked = nullptr;     ///< the window whose chain the hook is on; null while off
    CSubclassWnd* m_pNextHook = nullptr; ///< the hook installed before this one on the same window
};

/**
 * The process's table of hooked windows: for each window the head of its chain, which is the hook
 * installed last. The table watches every hooked window through one event filter, which hands
 * each event to the head of the chain; a window without hooks has no filter of ours. When a hooked
 * window is destroyed, its hooks are all taken off before it handles its last event, and none of
 * them sees that event.
 */
class CWindowHookMap : public QObject
{
    Q_OBJECT

public:
    /** Puts the hook at the head of the window's chain; the first hook installs the filter. */
    void AddHook(QWidget* pWnd, CSubclassWnd* pHook);
    /** Unlinks the hook from the chain of its window (m_hWndHooked), which must hold it; the last
     *  hook's removal removes the filter, so the window handles its events exactly as before. */
    void RemoveHook(CSubclassWnd* pHook);
    /** Takes every hook off the window, as InstallHook(nullptr) on each. */
    void RemoveAllHooks(const QObject* pWnd);
    /** The head of the window's chain, or null. */
    CSubclassWnd* FindFirstHook(const QObject* pWnd) const;

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    struct SChain
    {
        CSubclassWnd* pHead = nullptr;
        QMetaObject::Connection destroyed;
    };

    std::unordered_map<const QObject*, SChain> m_mapChains;
};

/** The one table of the process, created on first use. */
CWindowHookMap& GetWindowHookMap();

} // namespace ovt::ui
