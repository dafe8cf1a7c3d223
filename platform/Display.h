#pragma once

namespace ovt::platform {

/**
 * True when a graphical session can be reached: a Qt platform is chosen explicitly
 * (QT_QPA_PLATFORM), a Wayland display is named, or the X display named by DISPLAY accepts a
 * connection. Programs ask before they build their user interface, which cannot start without one.
 */
bool CanOpenDisplay();

} // namespace ovt::platform
