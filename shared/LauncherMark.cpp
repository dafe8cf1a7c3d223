#include "shared/LauncherMark.h"

namespace ovt {

// The build gives the version (OVT_LAUNCHER_VERSION) to this file alone, so that a new version
// compiles nothing else again.
const char kLauncherMark[] = "ovtx launcher mark 5f0c83e1a9d24b76"
                             " " OVT_LAUNCHER_VERSION;

std::string_view LauncherMark()
{
    return {kLauncherMark, sizeof kLauncherMark - sizeof(" " OVT_LAUNCHER_VERSION)};
}

std::string_view LauncherVersionText()
{
    return OVT_LAUNCHER_VERSION;
}

} // namespace ovt
