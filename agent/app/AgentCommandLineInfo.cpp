#include "agent/app/AgentCommandLineInfo.h"

#include <strings.h>

namespace ovt {

void CAgentCommandLineInfo::ParseParam(const char* param, bool flag, bool /*last*/)
{
    if (flag && strcasecmp(param, "uninstall") == 0)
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

} // namespace ovt
