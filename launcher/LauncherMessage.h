#pragma once

#include <string>
#include <vector>

namespace ovt {

/** The module that holds the launcher's message box, next to the launcher in the agent's folder. */
inline constexpr const char* kMessageModuleName = "ovtx-message.so";

/** The module's one entry point: shows a box without an owner and with an OK button only, and
 *  returns when the user has closed it. Both strings are UTF-8. */
inline constexpr const char* kShowMessageBoxSymbol = "OvtxShowMessageBox";
using ShowMessageBoxFunction = void (*)(const char* text, const char* title);

/**
 * Shows the launcher's message to the user and returns when it has been read. The box comes from
 * the module kMessageModuleName, taken from the first of moduleFolders that has it, so the launcher
 * loads the GUI libraries only when it has something to show. Without the module it is a plain X11
 * box of the launcher's own. Only where no box can be shown at all does the message go to standard
 * error, as "title: text". On Windows the box is the system's own (MessageBoxW) and no module is
 * looked for.
 */
void ShowLauncherMessage(const std::string& text, const std::string& title,
                         const std::vector<std::string>& moduleFolders);

} // namespace ovt
