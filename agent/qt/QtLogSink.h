#pragma once

namespace ovt {

/**
 * Hands the lines of the logging facade to Qt's logging, each under a Qt category of the same
 * name, so that QT_LOGGING_RULES, the installed message handler (the agent's log file) and Qt's
 * own warnings all meet in one place. Installed once, before the first line is logged.
 */
void InstallQtLogSink();

} // namespace ovt
