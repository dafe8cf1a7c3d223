#include <cstdio>
#include <memory>
#include <string>

#include "launcher/LauncherApp.h"
#include "platform/NamedObjects.h"
#include "shared/ObjectNames.h"

// The launcher's own arguments are accepted and ignored: none of them reaches the browser.
int main()
{
    // The run-once mutex exists before any other work. Without it the runtime folder is unusable,
    // so no event of the agent could be reached either: the launcher ends at once, as the agent does.
    std::string error;
    const auto runOnce = ovt::platform::CMutex::Create(ovt::kLauncherRunOnceMutex, &error);
    if (!runOnce) {
        std::fprintf(stderr, "ovtx: %s\n", error.c_str());
        return 1;
    }
    ovt::CLauncherApp app(*runOnce);
    app.InitInstance();
    return 0;
}
