// The launcher with a short time for the agent to come up, for the tests of an agent that never
// does: they see the same sequence without waiting out the real launcher's 15 s.
#include <chrono>

#include "launcher/LauncherMain.h"

int main(int argc, char** argv)
{
    return ovt::RunLauncher(argc, argv, std::chrono::milliseconds(1500));
}
