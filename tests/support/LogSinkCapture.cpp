/*
 * Does for the log facade's sink what a Qt message handler would do for Qt's log. The sink is a
 * plain function, so the constructor, the sink and the readers meet in one global state. Lines of
 * the chosen category are copied there, and every line goes on to the sink that SetLogSink()
 * returned.
 */
#include "tests/support/LogSinkCapture.h"

#include <algorithm>
#include <mutex>

#include "platform/Log.h"

namespace ovt::test {

namespace {

struct SCaptureState
{
    std::mutex mutex;
    std::string strCategory;
    std::vector<std::string> messages;
    LogSink previous = nullptr;
};

SCaptureState g_state;

void Capture(ELogLevel level, const char* category, std::string_view text)
{
    {
        const std::lock_guard lock(g_state.mutex);
        // Only an equal category counts, not a prefix. The text is copied, as the view need not
        // outlive the call.
        if (g_state.strCategory == category)
            g_state.messages.emplace_back(text);
    }
    if (g_state.previous)
        g_state.previous(level, category, text);
}

} // namespace

CLogSinkCapture::CLogSinkCapture(std::string category)
{
    {
        const std::lock_guard lock(g_state.mutex);
        g_state.strCategory = std::move(category);
        g_state.messages.clear();
    }
    g_state.previous = SetLogSink(&Capture);
}

CLogSinkCapture::~CLogSinkCapture()
{
    SetLogSink(g_state.previous);
    const std::lock_guard lock(g_state.mutex);
    g_state.strCategory.clear();
    g_state.messages.clear();
}

std::vector<std::string> CLogSinkCapture::Messages() const
{
    const std::lock_guard lock(g_state.mutex);
    return g_state.messages;
}

bool CLogSinkCapture::Contains(std::string_view text) const
{
    const auto messages = Messages();
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& message) { return message.find(text) != std::string::npos; });
}

} // namespace ovt::test
