/*
 * Checks which arguments the agent's command line takes as switches, and what its usage and
 * version texts contain. The tests put a program name in front of the arguments, let
 * ParseCommandLine fill a CAgentCommandLineInfo and compare its flags. The uninstall switch is
 * tolerant about case and prefix, while help and version must match exactly.
 */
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

// The prefix may be "/", "-", "--" or "/-", but not three dashes, and the switch may stand among
// other arguments.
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
        {{"--uninstall"}, true},
        {{"--UNINSTALL"}, true},
        {{"/-uninstall"}, true},
        {{"---uninstall"}, false},
        {{"-"}, false},
        {{""}, false},
        {{"/ uninstall"}, false},
    };
    for (const auto& c : cases) {
        // Brackets make an empty argument visible in a failure message, as " []".
        std::string shown;
        for (const auto& argument : c.arguments)
            shown += " [" + argument + "]";
        EXPECT_EQ(AsksForUninstall(c.arguments), c.uninstall) << shown;
    }
}

TEST(AgentCommandLine, HelpAndVersionAreExactGnuSwitches)
{
    struct
    {
        std::vector<std::string> arguments;
        bool help;
        bool version;
    } const cases[] = {
        {{"--help"}, true, false},
        {{"--version"}, false, true},
        {{"-uninstall", "--help"}, true, false},
        {{"--version", "--help"}, true, true},
        {{"--HELP"}, false, false},
        {{"-help"}, false, false},
        {{"/help"}, false, false},
        {{"help"}, false, false},
        {{"--helpx"}, false, false},
        {{"-version"}, false, false},
        {{"-h"}, false, false},
        {{"/?"}, false, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.begin(), "OVTHotlist.exe");
        CAgentCommandLineInfo info;
        ParseCommandLine(arguments, info);
        // Index 1 is the first argument after the program name, so each row here needs at least
        // one.
        EXPECT_EQ(info.m_bShowHelp, c.help) << arguments[1];
        EXPECT_EQ(info.m_bShowVersion, c.version) << arguments[1];
        // Either flag is enough, so the row that sets both must also count as only printing.
        EXPECT_EQ(info.OnlyPrints(), c.help || c.version) << arguments[1];
    }
}

TEST(AgentCommandLine, UsageNamesEverySwitchAndExitStatus)
{
    const std::string usage = AgentUsage();
    // The spaces around 0 and 1 look for the statuses as entries of their own, not for a digit
    // inside other text.
    for (const char* text : {"--uninstall", "/uninstall", "-uninstall", "--help", "--version", "Exit status:", "  0  ",
                             "  1  ", "OVTHotlist.log"})
        EXPECT_NE(usage.find(text), std::string::npos) << text;
    EXPECT_TRUE(AgentVersion().starts_with("OVTHotlist ")) << AgentVersion();
}

} // namespace
} // namespace ovt
