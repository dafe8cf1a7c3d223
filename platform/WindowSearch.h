#pragma once

#include <string>

namespace ovt::platform {

/**
 * Looks for a top-level window of the X display named by DISPLAY whose title begins with
 * titlePrefix, ASCII letters compared without regard to case, and brings the first one found to the
 * front. The windows are visited topmost first, hidden ones included: with a window manager its
 * client windows in stacking order (so minimised windows count), without one every child of the
 * root window, mapped or not. A window's title is its _NET_WM_NAME, or its WM_NAME when it has no
 * _NET_WM_NAME; a window without a title, or with one shorter than the prefix, never matches.
 *
 * Bringing to the front asks the window manager to activate the window (as a pager would, so that
 * it obeys); without one the window is raised, and given the input focus when it is mapped. A
 * hidden window is not shown by the search itself.
 *
 * On Windows the top-level windows of the desktop are visited in their order on the screen
 * (EnumWindows), hidden ones included, with the title GetWindowTextA gives; the window found is
 * restored when it is minimised and made the foreground window.
 *
 * @return true when a window matched (and was brought forward); false when none did, or when no X
 *         display can be reached.
 */
bool FindAndActivateWindow(const std::string& titlePrefix);

} // namespace ovt::platform
