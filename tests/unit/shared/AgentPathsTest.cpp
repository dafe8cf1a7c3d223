/*
 * Checks the paths that the agent's settings record builds from its folder members and from the
 * location of the running program. The tests set the members directly, so no stored settings are
 * read.
 */
#include <gtest/gtest.h>

#include "shared/AgentSettings.h"

namespace ovt {
namespace {

TEST(AgentPaths, DownloadAndMainDirPaths)
{
    CAgentSettings settings;
    settings.m_strOrvantaDirectory = "/home/u/orvanta";
    settings.m_strMainDir = "/opt/browser/";
    EXPECT_EQ(settings.GetDownloadPath(""), "/home/u/orvanta/OVTHotlist/");
    EXPECT_EQ(settings.GetDownloadPath("020813-update.exe"), "/home/u/orvanta/OVTHotlist/020813-update.exe");
    EXPECT_EQ(settings.GetMainDirPath("ovtex.exe"), "/opt/browser/ovtex.exe");

    // An empty folder must give a relative path, "ovt.exe" and not "/ovt.exe", which would point
    // at the root.
    settings.m_strOrvantaDirectory.clear();
    settings.m_strMainDir.clear();
    EXPECT_EQ(settings.GetDownloadPath("020813-update.exe"), "OVTHotlist/020813-update.exe");
    EXPECT_EQ(settings.GetMainDirPath("ovt.exe"), "ovt.exe");
}

TEST(AgentPaths, AgentDirIsTheRunningProgramsFolder)
{
    const CAgentSettings settings;
    const std::string folder = settings.GetAgentDirPath("");
    // Stops the test here, because back() on an empty string is undefined.
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(settings.GetAgentDirPath("OVTHelp.htm"), folder + "OVTHelp.htm");
}

} // namespace
} // namespace ovt
