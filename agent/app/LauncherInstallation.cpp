#include "agent/app/LauncherInstallation.h"

#include "platform/FileOps.h"
#include "shared/LauncherMark.h"

namespace ovt {

namespace {

// A launcher is a small program; a larger file is a browser and is not read through.
constexpr std::uint64_t kMaxLauncherSize = std::uint64_t{64} << 20;

} // namespace

EProgramKind ExamineProgram(const std::string& path)
{
    const std::optional<bool> bMarked = platform::FileContains(path, LauncherMark(), kMaxLauncherSize);
    if (!bMarked)
        return EProgramKind::Unreadable;
    return *bMarked ? EProgramKind::Launcher : EProgramKind::Browser;
}

ELauncherInstallStep DecideLauncherInstall(const SLauncherFiles& files)
{
    if (!files.bRealBrowserExists) {
        return files.eBrowserProgram == EProgramKind::Launcher ? ELauncherInstallStep::Nothing
                                                               : ELauncherInstallStep::CopyBrowserThenLauncher;
    }
    switch (files.eBrowserProgram) {
    case EProgramKind::Browser:
        // Without a launcher to put in its place the browser stays where it is.
        return files.nLauncherTime ? ELauncherInstallStep::MoveBrowserAsideThenLauncher : ELauncherInstallStep::Nothing;
    case EProgramKind::Launcher:
        if (files.nBrowserTime && files.nLauncherTime && *files.nLauncherTime > *files.nBrowserTime)
            return ELauncherInstallStep::RefreshLauncher;
        return ELauncherInstallStep::Nothing;
    case EProgramKind::Unreadable:
        break;
    }
    return ELauncherInstallStep::Nothing;
}

} // namespace ovt
