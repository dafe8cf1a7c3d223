#pragma once

#include <string_view>

namespace ovt {

/**
 * A text that every launcher program carries in its file. The agent looks for it in the browser's
 * ovt.exe to tell its launcher from a browser program that the browser's own installer put there.
 */
inline constexpr char kLauncherMark[] = "ovtx launcher mark 5f0c83e1a9d24b76";

inline constexpr std::string_view LauncherMark()
{
    return {kLauncherMark, sizeof kLauncherMark - 1};
}

} // namespace ovt
