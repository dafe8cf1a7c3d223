#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ovt {

/** What the browser's ovt.exe holds. */
enum class EProgramKind
{
    Unreadable, ///< missing, or not a file that can be read
    Launcher,   ///< a launcher, recognised by the mark every launcher carries
    Browser,    ///< anything else: a browser program, put there by the browser's own installer
};

/** Looks into the program file at path for the launcher's mark. */
EProgramKind ExamineProgram(const std::string& path);

/** What the agent finds in the browser's program folder at start. */
struct SLauncherFiles
{
    bool bRealBrowserExists = false;                         ///< ovtex.exe, the browser renamed aside
    std::optional<std::int64_t> nBrowserTime;                ///< creation time of ovt.exe, if readable
    std::optional<std::int64_t> nLauncherTime;               ///< creation time of the launcher source, if readable
    EProgramKind eBrowserProgram = EProgramKind::Unreadable; ///< what ovt.exe holds
};

enum class ELauncherInstallStep
{
    Nothing,
    /** First start: copy ovt.exe to ovtex.exe (never over an existing one); only when that worked,
     *  put the launcher in place of ovt.exe. */
    CopyBrowserThenLauncher,
    /** The launcher source is newer than the installed launcher: put it in place of ovt.exe. */
    RefreshLauncher,
    /** The browser's installer replaced the launcher with a new browser program: that program
     *  replaces ovtex.exe, and only when that worked the launcher takes ovt.exe again. */
    MoveBrowserAsideThenLauncher,
};

/**
 * Decides the installation step on plain data. A browser program in ovt.exe is never overwritten
 * before it is safe in ovtex.exe, and a launcher in ovt.exe never becomes ovtex.exe (it would start
 * itself). An installed launcher is replaced again only when its source was created strictly later,
 * in whole seconds.
 */
ELauncherInstallStep DecideLauncherInstall(const SLauncherFiles& files);

} // namespace ovt
