#pragma once

namespace ovt {

class CLogFile;

/**
 * Sends every Qt log message that QT_LOGGING_RULES lets through also to the log file, as
 * "<local time with milliseconds and offset> <level> <category>: <message>", and then on to the
 * handler that was installed before (which writes stderr exactly as before). The file must live
 * until RemoveLogFileHandler.
 */
void InstallLogFileHandler(CLogFile& file);
/** Puts the handler back that InstallLogFileHandler found. */
void RemoveLogFileHandler();

} // namespace ovt
