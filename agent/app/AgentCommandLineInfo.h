#pragma once

#include <string>
#include <vector>

namespace ovt {

/**
 * The agent's command line. An argument that starts with '-' or '/' is a switch; the switch
 * "uninstall", whole and in any letter case, asks for the uninstallation. Everything else is
 * ignored, and no argument is an error.
 */
class CAgentCommandLineInfo
{
public:
    bool m_bUninstall = false;

    /** Called once per argument: param without its switch character, flag true for a switch. */
    void ParseParam(const char* param, bool flag, bool last);
};

/** Walks the arguments after the program name and hands each to ParseParam. */
void ParseCommandLine(const std::vector<std::string>& arguments, CAgentCommandLineInfo& info);

} // namespace ovt
