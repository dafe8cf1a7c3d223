#include "launcher/LauncherMain.h"

#include <cstdio>
#include <memory>
#include <string>

#include "launcher/LauncherApp.h"
#include "platform/NamedObjects.h"
#include "platform/ProgramArguments.h"
#ifdef _WIN32
#include "platform/win32/DllSearch.h"
#endif
#include "shared/ObjectNames.h"

namespace ovt {

// The launcher's own arguments (a link or file the user opened) reach the browser unchanged.
int RunLauncher(int argc, char** argv, std::chrono::microseconds agentStartWait)
{
#ifdef _WIN32
    // Before anything could load a DLL: never one planted beside the program or in the current folder.
    platform::RestrictDllSearch();
#endif
    // The run-once mutex exists before any other work. Without it the folder of the named objects
    // is unusable, so no event of the agent can be reached either; the user still gets the browser.
    std::string error;
    const auto runOnce = platform::CMutex::Create(kLauncherRunOnceMutex, &error);
    if (!runOnce)
        std::fprintf(stderr, "ovtx: cannot reach the agent, the browser starts alone: %s\n", error.c_str());
    CLauncherApp app(runOnce.get(), platform::ProgramArguments(argc, argv), agentStartWait);
    app.InitInstance();
    return 0;
}

} // namespace ovt
