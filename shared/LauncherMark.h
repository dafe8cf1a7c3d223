#pragma once

#include <string_view>

namespace ovt {

/**
 * What every launcher program carries in its file: a text by which the agent tells its launcher in
 * the browser's ovt.exe from a browser program that the browser's own installer put there, then a
 * space and the launcher's version ("1.0.0", the project's), by which the agent finds the newer of
 * two launchers.
 */
extern const char kLauncherMark[];

/** The mark's text without the version: launchers of every version carry it, the first ones alone. */
std::string_view LauncherMark();

/** The version that this build's launchers carry after the mark's text. */
std::string_view LauncherVersionText();

} // namespace ovt
