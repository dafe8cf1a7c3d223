#include "agent/app/LauncherInstallation.h"

namespace ovt {

ELauncherInstallStep DecideLauncherInstall(const SLauncherFiles& files)
{
    const EProgramKind eInstalled = files.browserProgram.eKind;
    // Copied aside, a launcher in ovt.exe would start itself; refreshing it would not help either.
    if (eInstalled == EProgramKind::Launcher &&
        (!files.bRealBrowserExists || files.eRealBrowser != EProgramKind::Browser))
        return ELauncherInstallStep::BrowserNowhere;
    if (!files.bRealBrowserExists)
        return ELauncherInstallStep::CopyBrowserThenLauncher;
    const bool bSourceIsLauncher = files.launcherSource.eKind == EProgramKind::Launcher;
    switch (eInstalled) {
    case EProgramKind::Browser:
        // Without a launcher to put in its place the browser stays where it is.
        return bSourceIsLauncher ? ELauncherInstallStep::MoveBrowserAsideThenLauncher : ELauncherInstallStep::Nothing;
    case EProgramKind::Launcher:
        if (bSourceIsLauncher && files.launcherSource.version > files.browserProgram.version)
            return ELauncherInstallStep::RefreshLauncher;
        return ELauncherInstallStep::Nothing;
    case EProgramKind::Unreadable:
        break;
    }
    return ELauncherInstallStep::Nothing;
}

} // namespace ovt
