#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "launcher/LauncherApp.h"
#include "platform/NamedObjects.h"
#include "shared/ObjectNames.h"

// The launcher's own arguments (a link or file the user opened) reach the browser unchanged.
int main(int argc, char** argv)
{
    // The run-once mutex exists before any other work. Without it the folder of the named objects
    // is unusable, so no event of the agent can be reached either; the user still gets the browser.
    std::string error;
    const auto runOnce = ovt::platform::CMutex::Create(ovt::kLauncherRunOnceMutex, &error);
    if (!runOnce)
        std::fprintf(stderr, "ovtx: cannot reach the agent, the browser starts alone: %s\n", error.c_str());
    ovt::CLauncherApp app(runOnce.get(), std::vector<std::string>(argv + 1, argv + argc));
    app.InitInstance();
    return 0;
}
