#include "launcher/LauncherMessage.h"

#include <cstdio>
#include <dlfcn.h>

#include "platform/Display.h"
#include "platform/Log.h"
#include "platform/PlainMessageBox.h"
#include "shared/Paths.h"

namespace ovt {

namespace {

ShowMessageBoxFunction LoadMessageBox(const std::vector<std::string>& moduleFolders)
{
    for (const std::string& folder : moduleFolders) {
        // A bare module name would be looked for on the system's library path: never ours.
        if (folder.empty())
            continue;
        // The module stays loaded for the rest of the launcher's short life.
        void* module = dlopen(JoinPath(folder, kMessageModuleName).c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (const auto show =
                module ? reinterpret_cast<ShowMessageBoxFunction>(dlsym(module, kShowMessageBoxSymbol)) : nullptr)
            return show;
    }
    return nullptr;
}

} // namespace

void ShowLauncherMessage(const std::string& text, const std::string& title,
                         const std::vector<std::string>& moduleFolders)
{
    if (platform::CanOpenDisplay()) {
        if (const ShowMessageBoxFunction show = LoadMessageBox(moduleFolders)) {
            show(text.c_str(), title.c_str());
            return;
        }
        // Without its module the launcher still reaches the user, with a box of its own. The log
        // line is the one the module's box writes.
        if (platform::ShowPlainMessageBox(text, title)) {
            LogText(ELogLevel::Info, lcMessages, title + " | " + text);
            return;
        }
    }
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}

} // namespace ovt
