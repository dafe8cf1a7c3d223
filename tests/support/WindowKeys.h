#pragma once

#include <chrono>
#include <string>

namespace ovt::test {

/**
 * Plays the user at the keyboard of the test's X display (DISPLAY) through xdotool: waits for a
 * shown top-level window with exactly this title, gives it the input focus and presses the key
 * ("Return", "Escape", ...), until that window has gone. Works with or without a window manager.
 * @return false (and why) when no such window showed up, or it did not go, within the time-out.
 */
bool PressKeyInWindow(const std::string& title, const std::string& key,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20), std::string* pError = nullptr);

} // namespace ovt::test
