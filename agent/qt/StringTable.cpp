/*
 * Turns numeric string ids into user texts, translated at the moment of each call.
 */
#include "agent/qt/StringTable.h"

#include <map>

#include <QCoreApplication>

namespace ovt::res {

std::string LoadString(unsigned id)
{
    // Shown translated where a translation is installed; the program's name is marked for none.
    static const std::map<unsigned, const char*> table = {
        {IDS_UPDATING, QT_TRANSLATE_NOOP("StringTable", "Updating Orvanta...")},
        {IDS_SOCKETS_INIT_FAILED, QT_TRANSLATE_NOOP("StringTable", "Windows sockets initialization failed.")},
        {IDR_MAINFRAME, "OVTHotlist"},
        {AFX_IDS_APP_TITLE, "OVTHotlist"},
        {AFX_IDP_PARSE_INT, QT_TRANSLATE_NOOP("StringTable", "Please enter an integer.")},
        {AFX_IDP_PARSE_INT_RANGE, QT_TRANSLATE_NOOP("StringTable", "Please enter an integer between %1 and %2.")},
    };
    // The table is built once but holds only source texts, so a translation installed later still
    // takes effect. An unknown id gives an empty string, and %1 and %2 come back unfilled for the
    // caller.
    const auto found = table.find(id);
    return found == table.end() ? std::string()
                                : QCoreApplication::translate("StringTable", found->second).toStdString();
}

} // namespace ovt::res
