// The launcher's message on Windows: the system's own box, so no module is needed.
#include "launcher/LauncherMessage.h"

#include "platform/Log.h"
#include "platform/win32/WideText.h"
#include "platform/win32/WinApi.h"

namespace ovt {

void ShowLauncherMessage(const std::string& text, const std::string& title, const std::vector<std::string>&)
{
    // No owner window: the launcher has none. The log line is the one the Linux box writes.
    LogText(ELogLevel::Info, lcMessages, title + " | " + text);
    MessageBoxW(nullptr, platform::Widen(text).c_str(), platform::Widen(title).c_str(), MB_OK);
}

} // namespace ovt
