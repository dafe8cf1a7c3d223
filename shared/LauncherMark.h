#pragma once

#include <string_view>

namespace ovt {

/**
 * What every launcher program carries in its file: a text by which the agent tells its launcher in
 * the browser's ovt.exe from a browser program that the browser's own installer put there, then a
 * space and the launcher's version ("1.0.0"), by which the agent finds the newer of two launchers.
 * The build gives the version (OVT_LAUNCHER_VERSION, the project's version).
 */
inline constexpr char kLauncherMark[] = "ovtx launcher mark 5f0c83e1a9d24b76"
                                        " " OVT_LAUNCHER_VERSION;

/** The mark's text without the version: launchers of every version carry it, the first ones alone. */
inline constexpr std::string_view LauncherMark()
{
    return {kLauncherMark, sizeof kLauncherMark - sizeof(" " OVT_LAUNCHER_VERSION)};
}

/** The version that this build's launchers carry after the mark's text. */
inline constexpr std::string_view LauncherVersionText()
{
    return OVT_LAUNCHER_VERSION;
}

} // namespace ovt
