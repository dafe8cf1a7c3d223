#pragma once

#include <string>

namespace ovt::platform {

/**
 * Shows a message in a plain window of its own on the X display named by DISPLAY, without any
 * toolkit: the title, the text in the server's "fixed" font, one line per line of the text, and an
 * OK button. Returns when the user has closed it: the button, Return, Enter, Escape or Space, or the
 * close button of the window's frame. For programs that must tell the user something when their
 * usual message window cannot be loaded. Text and title are UTF-8; characters the font cannot show
 * appear as '?'.
 * @return false at once when no X display can be reached or it has no "fixed" font; nothing has been
 *         shown then.
 */
bool ShowPlainMessageBox(const std::string& text, const std::string& title);

} // namespace ovt::platform
