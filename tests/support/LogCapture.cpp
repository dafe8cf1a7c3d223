/*
 * Puts a function in front of Qt's message handler that copies the messages of one category and
 * passes every message on to the handler found before. That function has no object to refer to, so
 * category, list and previous handler sit in one global state. The mutex guards the category and
 * the list.
 */
#include "tests/support/LogCapture.h"

#include <mutex>

#include <QString>
#include <QtGlobal>

namespace ovt::test {

namespace {

struct SCaptureState
{
    std::mutex mutex;
    std::string strCategory;
    std::vector<std::string> messages;
    QtMessageHandler previous = nullptr;
};

SCaptureState g_state;

void Capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        const std::lock_guard lock(g_state.mutex);
        if (context.category && g_state.strCategory == context.category)
            g_state.messages.push_back(message.toStdString());
    }
    // Runs after the lock is released, so a slow handler does not hold up Messages() in another
    // thread.
    if (g_state.previous)
        g_state.previous(type, context, message);
}

} // namespace

CLogCapture::CLogCapture(std::string category)
{
    {
        const std::lock_guard lock(g_state.mutex);
        g_state.strCategory = std::move(category);
        g_state.messages.clear();
    }
    g_state.previous = qInstallMessageHandler(&Capture);
}

CLogCapture::~CLogCapture()
{
    qInstallMessageHandler(g_state.previous);
    const std::lock_guard lock(g_state.mutex);
    g_state.strCategory.clear();
    g_state.messages.clear();
}

std::vector<std::string> CLogCapture::Messages() const
{
    const std::lock_guard lock(g_state.mutex);
    return g_state.messages;
}

bool CLogCapture::Contains(std::string_view text) const
{
    for (const auto& message : Messages()) {
        if (message.find(text) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace ovt::test
