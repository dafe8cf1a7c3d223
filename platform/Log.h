#pragma once

#include <string_view>

// mingw's printf is checked by the rules of the C runtime it uses (gnu_printf knows %zu).
#ifdef __MINGW_PRINTF_FORMAT
#define OVT_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define OVT_PRINTF_FORMAT printf
#endif

namespace ovt {

/**
 * One small logging facade for both programs and both systems. Every line has a level, a category
 * ("ovt.update", "ovt.ftp", ...) and a text; the program's front-end chooses where lines land (the
 * Linux agent hands them to Qt's logging, so its log file and QT_LOGGING_RULES see them as before).
 * Until a front-end chooses, lines go to the standard error as "category: text".
 */
enum class ELogLevel
{
    Debug,
    Info,
    Warning,
    Critical,
};

/** A category of log lines; its name must live as long as the program (a string literal). */
struct SLogCategory
{
    const char* name;
};

inline constexpr SLogCategory lcAgent{"ovt.agent"};
inline constexpr SLogCategory lcFtp{"ovt.ftp"};
inline constexpr SLogCategory lcLauncher{"ovt.launcher"};
inline constexpr SLogCategory lcMainFrame{"ovt.mainframe"};
inline constexpr SLogCategory lcMessages{"ovt.messages"};
inline constexpr SLogCategory lcScheduler{"ovt.scheduler"};
inline constexpr SLogCategory lcSettings{"ovt.settings"};
inline constexpr SLogCategory lcTray{"ovt.tray"};
inline constexpr SLogCategory lcUpdate{"ovt.update"};

/** Receives every line; it may be called from any thread. */
using LogSink = void (*)(ELogLevel level, const char* category, std::string_view text);

/** Sets where lines go (null: back to the standard error); returns the sink that was set before. */
LogSink SetLogSink(LogSink sink);

/** Logs one line. */
void LogText(ELogLevel level, const SLogCategory& category, std::string_view text);

/** Logs one line made with printf's rules. */
void Log(ELogLevel level, const SLogCategory& category, const char* format, ...)
    __attribute__((format(OVT_PRINTF_FORMAT, 3, 4)));

} // namespace ovt
