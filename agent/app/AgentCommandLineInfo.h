#pragma once

#include <string>
#include <vector>

namespace ovt {

/**
 * The agent's command line. An argument that starts with '-' or '/' is a switch; the switch
 * "uninstall", whole and in any letter case and also written "--uninstall", asks for the
 * uninstallation. "--help" and "--version" ask for a text on standard output instead of
 * a start. Everything else is ignored, and no argument is an error.
 */
class CAgentCommandLineInfo
{
public:
    bool m_bUninstall = false;
    bool m_bShowHelp = false;
    bool m_bShowVersion = false;

    /** Called once per argument: param without its switch character, flag true for a switch. */
    void ParseParam(const char* param, bool flag, bool last);

    /** True when the command line asks only for a text: the agent then prints it and changes
     *  nothing. */
    bool OnlyPrints() const { return m_bShowHelp || m_bShowVersion; }
};

/** Walks the arguments after the program name and hands each to ParseParam. */
void ParseCommandLine(const std::vector<std::string>& arguments, CAgentCommandLineInfo& info);

/** The text "--help" prints: the usage, the switches and the exit statuses. */
std::string AgentUsage();
/** The text "--version" prints. */
std::string AgentVersion();

/** Exit statuses of the agent. */
inline constexpr int kAgentExitOk = 0;          ///< ended normally, uninstalled, printed, or another agent runs
inline constexpr int kAgentExitCannotStart = 1; ///< no display, no sockets, its objects could not be made

} // namespace ovt
