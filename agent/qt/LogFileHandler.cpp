/*
 * Puts a second stop into Qt's message handling: each message is written to the log file as one
 * UTF-8 line and then goes on to the handler found at installation. The file pointer and the
 * earlier handler are shared by all threads that log, so they are read and changed under one
 * mutex.
 */
#include "agent/qt/LogFileHandler.h"

#include <mutex>

#include <QDateTime>
#include <QtGlobal>

#include "agent/app/LogFile.h"

namespace ovt {

namespace {

std::mutex g_handlerMutex;
CLogFile* g_pLogFile = nullptr;
QtMessageHandler g_previousHandler = nullptr;

const char* LevelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "?";
}

void WriteToLogFile(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QtMessageHandler previous = nullptr;
    {
        const std::lock_guard lock(g_handlerMutex);
        previous = g_previousHandler;
        if (g_pLogFile) {
            const QString stamp = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
            QString line = stamp + ' ' + LevelName(type) + ' ';
            if (context.category && *context.category)
                line += QString::fromUtf8(context.category) + ": ";
            line += message;
            g_pLogFile->Write(line.toUtf8().toStdString());
        }
    }
    // Called with the lock released, so a slow earlier handler does not keep other threads
    // waiting.
    if (previous)
        previous(type, context, message);
}

} // namespace

void InstallLogFileHandler(CLogFile& file)
{
    // Held across the swap: a message arriving at once waits until the earlier handler is known.
    const std::lock_guard lock(g_handlerMutex);
    g_pLogFile = &file;
    g_previousHandler = qInstallMessageHandler(WriteToLogFile);
}

void RemoveLogFileHandler()
{
    const std::lock_guard lock(g_handlerMutex);
    qInstallMessageHandler(g_previousHandler);
    // Cleared under the lock, so no write is using the file once this returns.
    g_pLogFile = nullptr;
    g_previousHandler = nullptr;
}

} // namespace ovt
