/*
 * Remembers logged texts in one set for the whole process; the mutex is released before logging,
 * so writing the log blocks no other caller.
 */
#include "shared/SettingsWarnings.h"

#include <mutex>
#include <set>

#include "platform/Log.h"

namespace ovt {

void WarnAboutSettingsOnce(const std::string& text)
{
    static std::mutex mutex;
    static std::set<std::string> logged;
    {
        const std::lock_guard lock(mutex);
        if (!logged.insert(text).second)
            return;
    }
    LogText(ELogLevel::Warning, lcSettings, text);
}

} // namespace ovt
