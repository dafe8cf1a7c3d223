#pragma once

#include <span>

#include "agent/res/Resource.h"

namespace ovt::res {

/** The translation context of the menu texts. */
inline constexpr const char* kMenuTextContext = "TrayMenu";

/** One entry of a pop-up menu: a command and its text, or a separator (id 0, no text). The text
 *  is the English source text; it is shown translated in the context kMenuTextContext. */
struct SMenuItem
{
    int nID = 0;
    const char* pszText = nullptr;

    bool IsSeparator() const { return nID == 0; }
};

/** A pop-up menu of the agent, with its entries in the order they are shown. */
struct SMenu
{
    const char* pszTitle = nullptr; ///< never shown
    std::span<const SMenuItem> items;
};

/** The pop-up menu with the given id (the tray menu is IDR_TRAYMENU); null when there is none. */
const SMenu* LoadMenu(unsigned id);

} // namespace ovt::res
