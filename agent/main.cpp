#include <cstdio>
#include <memory>
#include <string>

#include "agent/app/AgentApp.h"
#include "platform/NamedObjects.h"
#include "shared/ObjectNames.h"

int main(int argc, char** argv)
{
    // The run-once mutex exists before any other work; without it the agent does not start.
    std::string error;
    auto runOnce = ovt::platform::CMutex::Create(ovt::kAgentRunOnceMutex, &error);
    if (!runOnce) {
        std::fprintf(stderr, "OVTHotlist: %s\n", error.c_str());
        return 1;
    }
    ovt::CAgentApp app(argc, argv, std::move(runOnce));
    if (app.InitInstance())
        app.Run();
    return app.ExitInstance();
}
