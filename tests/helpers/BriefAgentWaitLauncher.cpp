// The launcher with a short time for the agent to come up, for the tests of an agent that never
// does: they see the same sequence without waiting out the real launcher's 15 s.
#include <chrono>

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
    return ovt::RunLauncher(ovt::platform::ProgramArguments(argc, argv), std::chrono::milliseconds(1500));
}
