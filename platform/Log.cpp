/*
 * Formats log lines and hands them to one process-wide atomic sink that is never null, so threads
 * can log while another swaps it.
 */
#include "platform/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace ovt {

namespace {

void WriteToStandardError(ELogLevel, const char* category, std::string_view text)
{
    // The precision bounds the read, since a view need not end in a null.
    std::fprintf(stderr, "%s: %.*s\n", category, static_cast<int>(text.size()), text.data());
}

std::atomic<LogSink> g_sink{&WriteToStandardError};

} // namespace

LogSink SetLogSink(LogSink sink)
{
    const LogSink previous = g_sink.exchange(sink ? sink : &WriteToStandardError);
    // Null stands for the default sink, so passing the result back restores it.
    return previous == &WriteToStandardError ? nullptr : previous;
}

void LogText(ELogLevel level, const SLogCategory& category, std::string_view text)
{
    g_sink.load()(level, category.name, text);
}

void Log(ELogLevel level, const SLogCategory& category, const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list copy;
    // Measuring uses up its list; the original is kept for writing.
    va_copy(copy, arguments);
    const int nLength = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A format error (negative length) logs an empty text.
    std::string text(nLength > 0 ? static_cast<std::size_t>(nLength) : 0, '\0');
    if (nLength > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    va_end(arguments);
    LogText(level, category, text);
}

} // namespace ovt
