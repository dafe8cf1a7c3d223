#pragma once

#include <string>

namespace ovt {

/** Logs a warning about the settings unless the same one was logged before in this process: the
 *  settings are opened many times, and a reader of the log needs each cause once. */
void WarnAboutSettingsOnce(const std::string& text);

} // namespace ovt
