/*
 * Passes the log facade's messages to Qt's logging, so that Qt's category rules and the installed
 * message handler apply to them. Each message looks up its category, is dropped if its level is
 * switched off there, and is otherwise emitted under the same name.
 */
#include "agent/qt/QtLogSink.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <QLoggingCategory>

#include "platform/Log.h"

namespace ovt {

namespace {

// Qt's categories keep the name's pointer and are made once per name: the facade's names are
// literals that live as long as the program.
QLoggingCategory& CategoryNamed(const char* name)
{
    // Guards the map only. The returned reference stays valid after unlocking, because entries are
    // never removed and each category has its own allocation.
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<QLoggingCategory>> categories;
    const std::lock_guard lock(mutex);
    auto& pCategory = categories[name];
    if (!pCategory)
        pCategory = std::make_unique<QLoggingCategory>(name);
    return *pCategory;
}

void ForwardToQt(ELogLevel level, const char* category, std::string_view text)
{
    const QLoggingCategory& qtCategory = CategoryNamed(category);
    // The length is passed because a string_view need not end in a null.
    const QString message = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // A QMessageLogger used directly does not check the category's rules, hence the test in each
    // case.
    switch (level) {
    case ELogLevel::Debug:
        if (qtCategory.isDebugEnabled())
            QMessageLogger(nullptr, 0, nullptr, category).debug().noquote() << message;
        break;
    case ELogLevel::Info:
        if (qtCategory.isInfoEnabled())
            QMessageLogger(nullptr, 0, nullptr, category).info().noquote() << message;
        break;
    case ELogLevel::Warning:
        if (qtCategory.isWarningEnabled())
            QMessageLogger(nullptr, 0, nullptr, category).warning().noquote() << message;
        break;
    case ELogLevel::Critical:
        if (qtCategory.isCriticalEnabled())
            QMessageLogger(nullptr, 0, nullptr, category).critical().noquote() << message;
        break;
    }
}

} // namespace

void InstallQtLogSink()
{
    SetLogSink(&ForwardToQt);
}

} // namespace ovt
