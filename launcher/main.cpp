/*
 * Runs the launcher; an agent it starts gets 15 seconds.
 */
#include "launcher/AgentStartPauses.h"
#include "launcher/LauncherMain.h"

int main(int argc, char** argv)
{
    return ovt::RunLauncher(argc, argv, ovt::CAgentStartPauses::kTotalWait);
}
