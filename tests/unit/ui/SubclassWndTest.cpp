/*
 * Checks the order in which hooks, event filters and the window itself get an event. They all
 * append their names to one shared log, and Probe clears it, sends a single event and returns what
 * was noted, so an expectation compares the whole delivery order. Each test declares the log
 * first, then the window, then the hooks: the log is held by reference and has to outlive both.
 * The links of the chain are also read directly, since a wrong pointer need not show in the
 * delivery order.
 */
#include "agent/qt/SubclassWnd.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <gtest/gtest.h>

namespace ovt::ui {
namespace {

// Lies in the range Qt leaves to applications, so no event of Qt's own is taken for a probe.
const QEvent::Type kProbe = static_cast<QEvent::Type>(QEvent::User + 1);

/** Who saw the probe event, in order. */
using Log = std::vector<std::string>;

/** A window that notes each probe event its own handler gets. */
class CRecordingWindow : public QWidget
{
public:
    explicit CRecordingWindow(Log& log, std::string strName = "window") : m_log(log), m_strName(std::move(strName)) {}

protected:
    bool event(QEvent* pEvent) override
    {
        if (pEvent->type() == kProbe)
            m_log.push_back(m_strName);
        // Events other than the probe pass through here too, so the window still shows and closes
        // like any QWidget.
        return QWidget::event(pEvent);
    }

private:
    Log& m_log;
    std::string m_strName;
};

/** An object that watches the window as any other part of the program might, without a hook. */
class CRecordingFilter : public QObject
{
public:
    explicit CRecordingFilter(Log& log) : m_log(log) {}

protected:
    bool eventFilter(QObject*, QEvent* pEvent) override
    {
        if (pEvent->type() == kProbe)
            m_log.push_back("filter");
        // False lets Qt go on with the delivery, so "filter" can stand before "window" in the log
        // but never in place of it.
        return false;
    }

private:
    Log& m_log;
};

/** A hook that notes the probe events it sees (and the types of all events), then passes them on
 *  or, when told to, consumes them. */
class CRecordingHook : public CSubclassWnd
{
public:
    CRecordingHook(std::string strName, Log& log, bool bConsume = false)
        : m_strName(std::move(strName)), m_log(log), m_bConsume(bConsume)
    {}

    bool HandleMessage(QEvent* pEvent) override
    {
        // Noted before the event can be consumed and for types other than the probe too, because
        // the destruction test asks Saw about QEvent::Destroy afterwards.
        m_seenTypes.push_back(pEvent->type());
        if (pEvent->type() == kProbe) {
            m_log.push_back(m_strName);
            // Returning here skips the base class, so nothing behind this hook gets the probe.
            if (m_bConsume)
                return true;
        }
        return CSubclassWnd::HandleMessage(pEvent);
    }

    bool Saw(QEvent::Type type) const
    {
        return std::find(m_seenTypes.begin(), m_seenTypes.end(), type) != m_seenTypes.end();
    }

private:
    std::string m_strName;
    Log& m_log;
    bool m_bConsume;
    std::vector<QEvent::Type> m_seenTypes;
};

/** Sends one probe event to the window and returns who saw it. */
Log Probe(QWidget& window, Log& log)
{
    log.clear();
    QEvent event(kProbe);
    // sendEvent runs the handlers before it returns and does not take the event over, so the event
    // may live on the stack and the log is complete on the next line.
    QCoreApplication::sendEvent(&window, &event);
    // Returned as a copy, so a test can keep one result while a later probe clears and refills the
    // log.
    return log;
}

TEST(SubclassWndTest, TheHookInstalledLastSeesAnEventFirstAndPassesItOn)
{
    Log log;
    CRecordingWindow window(log);
    CRecordingHook first("first", log);
    CRecordingHook second("second", log);

    EXPECT_TRUE(first.InstallHook(&window));
    EXPECT_TRUE(second.InstallHook(&window));

    EXPECT_EQ(Probe(window, log), (Log{"second", "first", "window"}));
    EXPECT_EQ(GetWindowHookMap().FindFirstHook(&window), &second);
    EXPECT_EQ(second.m_pNextHook, &first);
    EXPECT_EQ(first.m_pNextHook, nullptr);
    EXPECT_EQ(first.m_hWndHooked, &window);
    EXPECT_EQ(second.m_hWndHooked, &window);
}

TEST(SubclassWndTest, AHookThatConsumesAnEventKeepsItFromEarlierHooksAndTheWindow)
{
    Log log;
    CRecordingWindow window(log);
    CRecordingHook first("first", log);
    CRecordingHook second("second", log, true);
    first.InstallHook(&window);
    second.InstallHook(&window);

    EXPECT_EQ(Probe(window, log), (Log{"second"}));
}

/** Three hooks go on in the order a, b, c; one of them comes off. */
struct SRemoval
{
    const char* pszName;
    int nRemoved;  ///< 0 = a (installed first, end of the chain), 1 = b (middle), 2 = c (head)
    bool bDestroy; ///< by destroying the hook rather than InstallHook(nullptr)
    Log remaining; ///< who sees an event afterwards
    // Counts like nRemoved: with b gone the head is still c, 2; with c gone it is b, 1.
    int nHead;     ///< the head of the chain afterwards
};

// GoogleTest finds this overload by the argument's type; without it a failure would show the raw
// bytes of the struct.
void PrintTo(const SRemoval& removal, std::ostream* pOut)
{
    *pOut << removal.pszName;
}

class SubclassWndRemovalTest : public testing::TestWithParam<SRemoval>
{
};

TEST_P(SubclassWndRemovalTest, TheOtherHooksGoOnWorkingInTheirOrder)
{
    const SRemoval& removal = GetParam();
    Log log;
    CRecordingWindow window(log);
    // Held by pointer so that a hook keeps its address while the vector grows, as the chain links
    // to it, and so that one hook can be destroyed alone.
    std::vector<std::unique_ptr<CRecordingHook>> hooks;
    for (const char* pszName : {"a", "b", "c"}) {
        hooks.push_back(std::make_unique<CRecordingHook>(pszName, log));
        hooks.back()->InstallHook(&window);
    }

    CRecordingHook* pRemoved = hooks[removal.nRemoved].get();
    if (removal.bDestroy) {
        // Leaves an empty slot rather than erasing it, so the indices of the other hooks, and with
        // them nHead, stay valid.
        hooks[removal.nRemoved].reset();
    } else {
        pRemoved->InstallHook(nullptr);
        EXPECT_EQ(pRemoved->m_hWndHooked, nullptr);
        EXPECT_EQ(pRemoved->m_pNextHook, nullptr);
    }

    EXPECT_EQ(Probe(window, log), removal.remaining);
    EXPECT_EQ(GetWindowHookMap().FindFirstHook(&window), hooks[removal.nHead].get());
}

INSTANTIATE_TEST_SUITE_P(Hooks, SubclassWndRemovalTest,
                         testing::Values(SRemoval{"FirstInstalled", 0, false, {"c", "b", "window"}, 2},
                                         SRemoval{"Middle", 1, false, {"c", "a", "window"}, 2},
                                         SRemoval{"LastInstalled", 2, false, {"b", "a", "window"}, 1},
                                         SRemoval{"MiddleByDestruction", 1, true, {"c", "a", "window"}, 2},
                                         SRemoval{"LastInstalledByDestruction", 2, true, {"b", "a", "window"}, 1}),
                         [](const testing::TestParamInfo<SRemoval>& info) { return std::string(info.param.pszName); });

TEST(SubclassWndTest, TakingTheLastHookOffGivesTheWindowBackItsOwnHandling)
{
    Log log;
    CRecordingWindow window(log);
    CRecordingFilter filter(log);
    window.installEventFilter(&filter);
    // The baseline with no hook installed; the probe at the end has to match it exactly.
    const Log before = Probe(window, log);
    ASSERT_EQ(before, (Log{"filter", "window"}));

    CRecordingHook first("first", log);
    CRecordingHook second("second", log);
    first.InstallHook(&window);
    second.InstallHook(&window);
    // Both hooks come before the filter, although the filter was on the window first.
    ASSERT_EQ(Probe(window, log), (Log{"second", "first", "filter", "window"}));

    second.InstallHook(nullptr);
    first.InstallHook(nullptr);

    EXPECT_EQ(Probe(window, log), before);
    EXPECT_EQ(GetWindowHookMap().FindFirstHook(&window), nullptr);

    // A hook put on again is the whole chain.
    second.InstallHook(&window);
    EXPECT_EQ(Probe(window, log), (Log{"second", "filter", "window"}));
    // While first was installed, second pointed to it; that old link must not come back with the
    // new installation.
    EXPECT_EQ(second.m_pNextHook, nullptr);
}

TEST(SubclassWndTest, DestroyingAHookedWindowTakesEveryHookOffAndNoHookSeesIt)
{
    Log log;
    // On the heap, so that the window can go while the hooks on it live on.
    auto pWindow = std::make_unique<CRecordingWindow>(log);
    CRecordingHook first("first", log);
    CRecordingHook second("second", log);
    first.InstallHook(pWindow.get());
    second.InstallHook(pWindow.get());
    pWindow->show();

    pWindow.reset();

    for (const CRecordingHook* pHook : {&first, &second}) {
        // Cleared by the window's end, as no one called InstallHook(nullptr); otherwise the hooks
        // would keep pointers to a destroyed window.
        EXPECT_EQ(pHook->m_hWndHooked, nullptr);
        EXPECT_EQ(pHook->m_pNextHook, nullptr);
        EXPECT_FALSE(pHook->Saw(QEvent::Destroy));
    }

    // The hooks are free to go on another window.
    CRecordingWindow other(log, "other");
    first.InstallHook(&other);
    second.InstallHook(&other);
    EXPECT_EQ(Probe(other, log), (Log{"second", "first", "other"}));
}

TEST(SubclassWndTest, EachWindowHasItsOwnChainAndAHookCanMoveBetweenThem)
{
    Log log;
    CRecordingWindow left(log, "left");
    CRecordingWindow right(log, "right");
    CRecordingHook moving("moving", log);
    CRecordingHook staying("staying", log);
    moving.InstallHook(&left);
    staying.InstallHook(&right);

    EXPECT_EQ(Probe(left, log), (Log{"moving", "left"}));
    EXPECT_EQ(Probe(right, log), (Log{"staying", "right"}));

    // Off the left window before it goes on the right one, so that the left chain ends up empty.
    moving.InstallHook(nullptr);
    moving.InstallHook(&right);

    EXPECT_EQ(Probe(left, log), (Log{"left"}));
    // The place in a chain follows from the time of installation on that window: moving came to
    // the right window after staying, so it now sees events first.
    EXPECT_EQ(Probe(right, log), (Log{"moving", "staying", "right"}));
    EXPECT_EQ(GetWindowHookMap().FindFirstHook(&left), nullptr);
}

} // namespace
} // namespace ovt::ui
