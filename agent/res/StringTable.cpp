/*
 * Looks up the agent's fixed texts by resource id in a map built on the first call; an unknown id
 * gives an empty string, and placeholders such as %1 come back unfilled.
 */
#include "agent/res/StringTable.h"

#include <map>

namespace ovt::res {

std::string LoadString(unsigned id)
{
    static const std::map<unsigned, std::string> table = {
        {IDS_UPDATING, "Updating Orvanta..."},
        {IDS_SOCKETS_INIT_FAILED, "Windows sockets initialization failed."},
        {IDR_MAINFRAME, "OVTHotlist"},
        {AFX_IDS_APP_TITLE, "OVTHotlist"},
        {AFX_IDP_PARSE_INT, "Please enter an integer."},
        {AFX_IDP_PARSE_INT_RANGE, "Please enter an integer between %1 and %2."},
    };
    const auto found = table.find(id);
    return found == table.end() ? std::string() : found->second;
}

} // namespace ovt::res
