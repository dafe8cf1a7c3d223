#include "agent/app/LauncherInstallation.h"

namespace ovt {

ELauncherInstallStep DecideLauncherInstall(const SLauncherFiles& files)
{
    if (!files.bRealBrowserExists)
        return ELauncherInstallStep::CopyBrowserThenLauncher;
    if (files.nBrowserTime && files.nLauncherTime && *files.nLauncherTime > *files.nBrowserTime)
        return ELauncherInstallStep::RefreshLauncher;
    return ELauncherInstallStep::Nothing;
}

} // namespace ovt
