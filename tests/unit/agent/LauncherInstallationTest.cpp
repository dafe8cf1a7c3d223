#include "agent/app/LauncherInstallation.h"

#include <gtest/gtest.h>

namespace ovt {
namespace {

TEST(LauncherInstallation, DecidesOnPlainData)
{
    using E = ELauncherInstallStep;
    struct
    {
        const char* description;
        SLauncherFiles files;
        E expected;
    } const cases[] = {
        {"first start", {false, 100, 200}, E::CopyBrowserThenLauncher},
        {"first start, no launcher source", {false, 100, std::nullopt}, E::CopyBrowserThenLauncher},
        {"first start, browser unreadable", {false, std::nullopt, 200}, E::CopyBrowserThenLauncher},
        {"source newer by one second", {true, 100, 101}, E::RefreshLauncher},
        {"same second", {true, 100, 100}, E::Nothing},
        {"source older", {true, 101, 100}, E::Nothing},
        {"launcher source missing", {true, 100, std::nullopt}, E::Nothing},
        {"ovt.exe missing", {true, std::nullopt, 100}, E::Nothing},
        {"negative times compare signed", {true, -5, -4}, E::RefreshLauncher},
        {"times beyond 32 bits", {true, 4'000'000'000, 4'000'000'001}, E::RefreshLauncher},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecideLauncherInstall(c.files), c.expected) << c.description;
}

} // namespace
} // namespace ovt
