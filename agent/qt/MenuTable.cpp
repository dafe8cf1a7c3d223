#include "agent/qt/MenuTable.h"

#include <QtGlobal>

namespace ovt::res {

namespace {

// The tray icon's menu; its first entry is the default command, shown bold and run by a
// double-click on the icon.
// clang-format off
constexpr SMenuItem kTrayMenuItems[] = {
    {ID_RUN_BROWSER, QT_TRANSLATE_NOOP("TrayMenu", "Run Orvanta")},
    {ID_SETTINGS, QT_TRANSLATE_NOOP("TrayMenu", "&Settings...")},
    {ID_UPDATE_NOW, QT_TRANSLATE_NOOP("TrayMenu", "&Update Now")},
    {}, // separator
    {ID_SHOW_HELP, QT_TRANSLATE_NOOP("TrayMenu", "&Help")},
    {ID_EXIT_AGENT, QT_TRANSLATE_NOOP("TrayMenu", "E&xit")},
};
// clang-format on

constexpr SMenu kTrayMenu = {"OVT", kTrayMenuItems};

} // namespace

const SMenu* LoadMenu(unsigned id)
{
    return id == IDR_TRAYMENU ? &kTrayMenu : nullptr;
}

} // namespace ovt::res
