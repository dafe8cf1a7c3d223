#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/app/AgentCommandLineInfo.h"

namespace ovt {
namespace {

bool AsksForUninstall(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "OVTHotlist.exe");
    CAgentCommandLineInfo info;
    ParseCommandLine(arguments, info);
    return info.m_bUninstall;
}

TEST(AgentCommandLine, UninstallSwitchIsWholeWordInAnyCase)
{
    struct
    {
        std::vector<std::string> arguments;
        bool uninstall;
    } const cases[] = {
        {{"/uninstall"}, true},
        {{"-UNINSTALL"}, true},
        {{"/UnInstall"}, true},
        {{"-uninstall", "extra"}, true},
        {{"file.txt", "/uninstall"}, true},
        {{}, false},
        {{"uninstall"}, false},
        {{"/uninstallx"}, false},
        {{"/un"}, false},
        {{"--uninstall"}, false},
        {{"-"}, false},
        {{""}, false},
        {{"/ uninstall"}, false},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& argument : c.arguments)
            shown += " [" + argument + "]";
        EXPECT_EQ(AsksForUninstall(c.arguments), c.uninstall) << shown;
    }
}

} // namespace
} // namespace ovt
