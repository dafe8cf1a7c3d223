#pragma once

namespace ovt::platform {

/**
 * True when Qt can start its user interface here, so that a program may build one without Qt
 * aborting the process. With QT_QPA_PLATFORM set, the platforms it lists (Qt tries them in order)
 * are checked: xcb needs the X display named by DISPLAY to accept a connection, wayland needs a
 * compositor listening on WAYLAND_DISPLAY, and every other platform (offscreen, minimal, ...)
 * needs no server. Without it, an X display or a Wayland compositor that answers will do.
 */
bool CanOpenDisplay();

} // namespace ovt::platform
