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
 * loads the GUI libraries only when it has something to show. Without a display, or without the
 * module, the message goes to standard error as "title: text".
 */
void ShowLauncherMessage(const std::string& text, const std::string& title,
                         const std::vector<std::string>& moduleFolders);

} // namespace ovt
