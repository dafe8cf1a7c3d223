#pragma once

#include <cstdint>
#include <optional>

namespace ovt {

/** What the agent finds in the browser's program folder at start. */
struct SLauncherFiles
{
    bool bRealBrowserExists = false;           ///< ovtex.exe, the browser renamed aside
    std::optional<std::int64_t> nBrowserTime;  ///< creation time of ovt.exe, if readable
    std::optional<std::int64_t> nLauncherTime; ///< creation time of the launcher source, if readable
};

enum class ELauncherInstallStep
{
    Nothing,
    /** First start: copy ovt.exe to ovtex.exe (never over an existing one); only when that worked,
     *  put the launcher in place of ovt.exe. */
    CopyBrowserThenLauncher,
    /** The launcher source is newer than the installed launcher: put it in place of ovt.exe. */
    RefreshLauncher,
};

/** Decides the installation step on plain data: the launcher replaces ovt.exe again only when its
 *  source was created strictly later, in whole seconds. */
ELauncherInstallStep DecideLauncherInstall(const SLauncherFiles& files);

} // namespace ovt
