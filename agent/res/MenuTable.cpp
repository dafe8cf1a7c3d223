#include "agent/res/MenuTable.h"

namespace ovt::res {

namespace {

// The tray icon's menu; its first entry is the default command, shown bold and run by a
// double-click on the icon.
// clang-format off
constexpr SMenuItem kTrayMenuItems[] = {
    {ID_RUN_BROWSER, "Run Orvanta"},
    {ID_SETTINGS, "&Settings..."},
    {ID_UPDATE_NOW, "&Update Now"},
    {}, // separator
    {ID_SHOW_HELP, "&Help"},
    {ID_EXIT_AGENT, "E&xit"},
};
// clang-format on

constexpr SMenu kTrayMenu = {"OVT", kTrayMenuItems};

} // namespace

const SMenu* LoadMenu(unsigned id)
{
    return id == IDR_TRAYMENU ? &kTrayMenu : nullptr;
}

} // namespace ovt::res
