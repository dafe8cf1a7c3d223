#pragma once

#include "shared/ProgramFile.h"

namespace ovt {

/** What the agent finds in the browser's program folder and its own at start. */
struct SLauncherFiles
{
    bool bRealBrowserExists = false;                   ///< ovtex.exe, the browser renamed aside
    SProgramFile browserProgram;                       ///< what ovt.exe holds
    SProgramFile launcherSource;                       ///< what the agent's ovtx.exe holds
    EProgramKind eRealBrowser = EProgramKind::Browser; ///< what ovtex.exe holds, where it exists
};

enum class ELauncherInstallStep
{
    Nothing,
    /** First start: copy ovt.exe to ovtex.exe (never over an existing one); only when that worked,
     *  put the launcher in place of ovt.exe. */
    CopyBrowserThenLauncher,
    /** The launcher source is a newer version than the installed launcher: put it in place of
     *  ovt.exe. */
    RefreshLauncher,
    /** The browser's installer replaced the launcher with a new browser program: that program
     *  replaces ovtex.exe, and only when that worked the launcher takes ovt.exe again. */
    MoveBrowserAsideThenLauncher,
    /** ovt.exe holds the launcher and ovtex.exe is missing, unreadable or a launcher too: the
     *  browser's program is nowhere, and nothing here can bring it back. The agent says so. */
    BrowserNowhere,
};

/**
 * Decides the installation step on plain data. A browser program in ovt.exe is never overwritten
 * before it is safe in ovtex.exe, and a launcher in ovt.exe never becomes ovtex.exe (it would start
 * itself). Only a launcher source that carries the mark takes the place of ovt.exe once ovtex.exe
 * exists, and it replaces an installed launcher only when its version is strictly higher: file
 * times tell nothing here, as an installer that overwrites a file in place keeps its creation time.
 */
ELauncherInstallStep DecideLauncherInstall(const SLauncherFiles& files);

} // namespace ovt
