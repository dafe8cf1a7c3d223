#include "agent/app/AgentCommandLineInfo.h"

#include <cstring>
#include <strings.h>

#ifndef OVT_VERSION
#error "OVT_VERSION names the program's version"
#endif

namespace ovt {

void CAgentCommandLineInfo::ParseParam(const char* param, bool flag, bool /*last*/)
{
    if (!flag)
        return;
    // "--name" reaches here as "-name". The GNU-style switches keep their exact spelling; the
    // uninstall switch is matched in any case, with one dash or two.
    if (std::strcmp(param, "-help") == 0)
        m_bShowHelp = true;
    else if (std::strcmp(param, "-version") == 0)
        m_bShowVersion = true;
    else if (strcasecmp(param, "uninstall") == 0 || strcasecmp(param, "-uninstall") == 0)
        m_bUninstall = true;
}

void ParseCommandLine(const std::vector<std::string>& arguments, CAgentCommandLineInfo& info)
{
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool bSwitch = !argument.empty() && (argument.front() == '-' || argument.front() == '/');
        info.ParseParam(argument.c_str() + (bSwitch ? 1 : 0), bSwitch, i + 1 == arguments.size());
    }
}

std::string AgentUsage()
{
    return "Usage: OVTHotlist.exe [--uninstall | --help | --version]\n"
           "\n"
           "Keeps the Orvanta browser's menu items up to date from a tray icon.\n"
           "Without a switch the agent starts, puts the launcher in place of the browser's ovt.exe\n"
           "and stays in the notification area. Every other argument is ignored.\n"
           "\n"
           "  -uninstall, /uninstall, --uninstall  (any letter case)\n"
           "                 put the browser's own ovt.exe back, delete the agent's settings and\n"
           "                 tell a running agent to end\n"
           "  --help         show this text and exit\n"
           "  --version      show the version and exit\n"
           "\n"
           "Exit status:\n"
           "  0  the agent ended normally, uninstalled, printed a text, or another agent runs\n"
           "  1  the agent could not start (no display, no network layer, or its objects could\n"
           "     not be made)\n"
           "\n"
           "Log: $XDG_STATE_HOME/Orvanta/OVTHotlist.log (default ~/.local/state/Orvanta/OVTHotlist.log)\n";
}

std::string AgentVersion()
{
    return "OVTHotlist " OVT_VERSION "\n";
}

} // namespace ovt
