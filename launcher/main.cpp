#include "launcher/AgentStartPauses.h"
#include "launcher/LauncherMain.h"
#include "platform/ProgramArguments.h"
#ifdef _WIN32
#include "platform/win32/DllSearch.h"
#endif

int main(int argc, char** argv)
{
#ifdef _WIN32
    ovt::platform::RestrictDllSearch();
#endif
    return ovt::RunLauncher(ovt::platform::ProgramArguments(argc, argv), ovt::CAgentStartPauses::kTotalWait);
}
