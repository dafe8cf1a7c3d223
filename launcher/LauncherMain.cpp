#include "launcher/LauncherMain.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "launcher/LauncherApp.h"
#include "platform/NamedObjects.h"
#include "shared/ObjectNames.h"

namespace ovt {

// The launcher's own arguments (a link or file the user opened) reach the browser unchanged.
int RunLauncher(std::vector<std::string> arguments, std::chrono::microseconds agentStartWait)
{
    // The run-once mutex exists before any other work. Without it the folder of the named objects
    // is unusable, so no event of the agent can be reached either; the user still gets the browser.
    std::string error;
    const auto runOnce = platform::CMutex::Create(kLauncherRunOnceMutex, &error);
    if (!runOnce)
        std::fprintf(stderr, "ovtx: cannot reach the agent, the browser starts alone: %s\n", error.c_str());
    CLauncherApp app(runOnce.get(), std::move(arguments), agentStartWait);
    app.InitInstance();
    return 0;
}

} // namespace ovt
