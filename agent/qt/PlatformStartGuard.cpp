/*
 * Swaps in a message handler for the time Qt's platform starts. Ordinary messages are collected,
 * and a fatal one turns them into a single critical line and ends the process. If no fatal message
 * comes, the destructor restores the earlier handler and replays the collection in order. The
 * state is global, so only one guard may live at a time.
 */
#include "agent/qt/PlatformStartGuard.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "agent/app/AgentCommandLineInfo.h"
#include "platform/Log.h"

namespace ovt {

namespace {

struct SHeldMessage
{
    QtMsgType type;
    QByteArray category;
    QString text;
};

std::mutex g_mutex;
QtMessageHandler g_previousHandler = nullptr;
std::vector<SHeldMessage> g_held;

void PassOn(QtMsgType type, const char* category, const QString& text)
{
    if (g_previousHandler)
        g_previousHandler(type, QMessageLogContext(nullptr, 0, nullptr, category), text);
}

/** The cause in one line: what Qt said before it gave up (such as "could not connect to display
 *  :1"), else the first line of its fatal message. */
QString CauseOfFailure(const QString& fatalText)
{
    QStringList parts;
    for (const SHeldMessage& message : g_held)
        parts << message.text.simplified();
    if (parts.isEmpty())
        parts << fatalText.section('\n', 0, 0).simplified();
    return parts.join("; ");
}

void HoldOrEnd(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    const std::lock_guard lock(g_mutex);
    if (type != QtFatalMsg) {
        // Category and text are copied, since the context's pointers need not outlive this call.
        g_held.push_back({type, QByteArray(context.category), text});
        return;
    }
    // Reported as critical through the earlier handler. With "a" and "b" held, the cause reads "a;
    // b".
    PassOn(QtCriticalMsg, lcAgent.name, "the display cannot be used as the agent starts: " + CauseOfFailure(text));
    // Must not return: Qt aborts after a fatal message's handler returns. No destructors run here.
    std::_Exit(kAgentExitCannotStart);
}

} // namespace

CPlatformStartGuard::CPlatformStartGuard()
{
    const std::lock_guard lock(g_mutex);
    g_previousHandler = qInstallMessageHandler(HoldOrEnd);
}

CPlatformStartGuard::~CPlatformStartGuard()
{
    const std::lock_guard lock(g_mutex);
    qInstallMessageHandler(g_previousHandler);
    for (const SHeldMessage& message : g_held)
        PassOn(message.type, message.category.constData(), message.text);
    g_held.clear();
    // Cleared last, because PassOn needs it for the replay above.
    g_previousHandler = nullptr;
}

} // namespace ovt
