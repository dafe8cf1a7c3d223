#include <string>

#include <gtest/gtest.h>

#include "platform/IniFile.h"
#include "tests/support/Sandbox.h"

namespace ovt::platform {
namespace {

struct SIniCase
{
    const char* description;
    std::string content;
    const char* section;
    const char* key;
    std::string expected;
};

const std::string kLong(300, 'x');
const std::string kUtf8Long = std::string(258, 'a') + "\xC3\xA9" + "tail"; // 'é' straddles byte 259

const SIniCase kCases[] = {
    {"plain value", "[INSTALL]\nMAINDIR=/opt/orvanta\n", "INSTALL", "MAINDIR", "/opt/orvanta"},
    {"names compared without case", "[install]\nmaindir=/opt/o\n", "INSTALL", "MAINDIR", "/opt/o"},
    {"blanks around names and value", "  [ USER PREFS ]  \n  ORVANTA DIRECTORY  =  /home/u/o  \n", "USER PREFS",
     "ORVANTA DIRECTORY", "/home/u/o"},
    {"blanks inside the value kept", "[S]\nK= a  b \n", "S", "K", "a  b"},
    {"comment line ignored", "[S]\n;K=commented\nK=real\n", "S", "K", "real"},
    {"semicolon inside a value kept", "[S]\nK=a;b\n", "S", "K", "a;b"},
    {"first of duplicate keys wins", "[S]\nK=first\nK=second\n", "S", "K", "first"},
    {"key of another section not taken", "[A]\nK=a\n[B]\nK=b\n", "B", "K", "b"},
    {"key before any section ignored", "K=loose\n[S]\n", "S", "K", ""},
    {"missing key", "[S]\nOTHER=1\n", "S", "K", ""},
    {"missing section", "[S]\nK=1\n", "T", "K", ""},
    {"empty value", "[S]\nK=\nK=later\n", "S", "K", ""},
    {"Windows line ends", "[S]\r\nK=v\r\n", "S", "K", "v"},
    {"line without equals sign skipped", "[S]\nnonsense\nK=v\n", "S", "K", "v"},
    {"equals sign inside the value", "[S]\nK=a=b\n", "S", "K", "a=b"},
    {"value cut to 259 bytes", "[S]\nK=" + kLong + "\n", "S", "K", kLong.substr(0, 259)},
    {"cut never splits a character", "[S]\nK=" + kUtf8Long + "\n", "S", "K", std::string(258, 'a')},
};

class IniFileTest : public testing::TestWithParam<SIniCase>
{
};

TEST_P(IniFileTest, ReadsValueByPrivateProfileRules)
{
    test::CSandbox sandbox;
    const SIniCase& c = GetParam();
    sandbox.WriteFile("ovt.ini", c.content);
    EXPECT_EQ(ReadIniValue(sandbox.Path("ovt.ini"), c.section, c.key), c.expected) << c.description;
}

INSTANTIATE_TEST_SUITE_P(Cases, IniFileTest, testing::ValuesIn(kCases));

TEST(IniFile, MissingFileGivesEmptyValue)
{
    EXPECT_EQ(ReadIniValue("/nonexistent/ovt.ini", "INSTALL", "MAINDIR"), "");
}

TEST(IniFile, LocatesConfigFileInUserFolderBeforeSystemFolders)
{
    test::CSandbox sandbox;
    EXPECT_EQ(LocateConfigFile("ovt.ini"), "");

    sandbox.WriteFile("etc/xdg/ovt.ini", "[INSTALL]\nMAINDIR=system\n");
    EXPECT_EQ(LocateConfigFile("ovt.ini"), sandbox.Path("etc/xdg/ovt.ini"));

    sandbox.WriteFile("home/.config/ovt.ini", "[INSTALL]\nMAINDIR=user\n");
    EXPECT_EQ(ReadIniValue(LocateConfigFile("ovt.ini"), "INSTALL", "MAINDIR"), "user");
}

} // namespace
} // namespace ovt::platform
