#include "platform/IniFile.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/win32/WinApi.h"
#endif
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"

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
    {"double quotes around the value removed", "[INSTALL]\nMAINDIR=\"/opt/orvanta\"\n", "INSTALL", "MAINDIR",
     "/opt/orvanta"},
    {"single quotes around the value removed", "[S]\nK='a b'\n", "S", "K", "a b"},
    {"blanks inside the quotes kept", "[S]\nK = \"  a  \" \n", "S", "K", "  a  "},
    {"only one pair of quotes removed", "[S]\nK=\"\"a\"\"\n", "S", "K", "\"a\""},
    {"empty quoted value", "[S]\nK=\"\"\n", "S", "K", ""},
    {"quotes that do not match kept", "[S]\nK=\"a'\n", "S", "K", "\"a'"},
    {"a lone quote kept", "[S]\nK=\"\n", "S", "K", "\""},
    {"quote at one end only kept", "[S]\nK=\"/opt/o\n", "S", "K", "\"/opt/o"},
    {"quotes inside the value kept", "[S]\nK=a \"b\" c\n", "S", "K", "a \"b\" c"},
    {"quotes removed before the cut", "[S]\nK=\"" + kLong + "\"\n", "S", "K", kLong.substr(0, 259)},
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

// The cut at 259 bytes: what stays of 255 'a's followed by the given bytes.
struct SCutCase
{
    const char* description;
    std::string tail;
    std::string kept; ///< of the tail
};

const SCutCase kCutCases[] = {
    {"ASCII up to the cut", "bcdefg", "bcde"},
    {"two-byte character ending at the cut", "bc\xC3\xA9xyz", "bc\xC3\xA9"},
    {"two-byte character split by the cut", "bcd\xC3\xA9xy", "bcd"},
    {"three-byte character ending at the cut", "b\xE2\x82\xACxyz", "b\xE2\x82\xAC"},
    {"three-byte character split after its first byte", "bcd\xE2\x82\xACx", "bcd"},
    {"three-byte character split after its second byte", "bc\xE2\x82\xACx", "bc"},
    {"four-byte character ending at the cut", "\xF0\x9F\x98\x80xyz", "\xF0\x9F\x98\x80"},
    {"four-byte character split after its third byte", "b\xF0\x9F\x98\x80", "b"},
    {"complete character before a stray continuation byte", "bc\xC3\xA9\x80\x80", "bc\xC3\xA9"},
    {"bytes that are not UTF-8 kept as they are", "\xB0\xB0\xB0\xB0\xB0\xB0", "\xB0\xB0\xB0\xB0"},
    {"Latin-1 letters kept as they are", "b\xE9t\xE9s", "b\xE9t\xE9"},
    {"an unfinished sequence in the text is not a split character", "bc\xE2\x82xy", "bc\xE2\x82"},
    {"a lead byte at the cut whose character never completes", "bcd\xC3xy", "bcd\xC3"},
};

class IniValueCutTest : public testing::TestWithParam<SCutCase>
{
};

TEST_P(IniValueCutTest, DropsOnlyACharacterSplitByTheCut)
{
    test::CSandbox sandbox;
    const SCutCase& c = GetParam();
    const std::string prefix(255, 'a');
    sandbox.WriteFile("ovt.ini", "[S]\nK=" + prefix + c.tail + "\n");
    EXPECT_EQ(ReadIniValue(sandbox.Path("ovt.ini"), "S", "K"), prefix + c.kept) << c.description;
}

INSTANTIATE_TEST_SUITE_P(Cases, IniValueCutTest, testing::ValuesIn(kCutCases));

TEST(IniFile, MissingFileGivesEmptyValue)
{
    EXPECT_EQ(ReadIniValue("/nonexistent/ovt.ini", "INSTALL", "MAINDIR"), "");
}

#ifdef _WIN32
TEST(IniFile, LocatesConfigFileInTheWindowsFolder)
{
    char folder[MAX_PATH] = {};
    const UINT length = GetWindowsDirectoryA(folder, MAX_PATH);
    ASSERT_GT(length, 0u);
    // A name of this test's own: other tests of the same Wine session use the real ovt.ini.
    const std::string name = "ovt-test-" + std::to_string(GetCurrentProcessId()) + ".ini";
    const std::string path = std::string(folder, length) + "\\" + name;
    EXPECT_EQ(LocateConfigFile(name), "");

    std::filesystem::create_directory(path);
    EXPECT_EQ(LocateConfigFile(name), "") << "a folder of that name is no INI file";
    std::filesystem::remove(path);

    std::ofstream(path, std::ios::binary) << "[INSTALL]\nMAINDIR=windows\n";
    EXPECT_EQ(LocateConfigFile(name), path);
    EXPECT_EQ(ReadIniValue(LocateConfigFile(name), "INSTALL", "MAINDIR"), "windows");
    std::filesystem::remove(path);
}
#else
TEST(IniFile, LocatesConfigFileInUserFolderBeforeSystemFolders)
{
    test::CSandbox sandbox;
    EXPECT_EQ(LocateConfigFile("ovt.ini"), "");

    sandbox.WriteFile("etc/xdg/ovt.ini", "[INSTALL]\nMAINDIR=system\n");
    EXPECT_EQ(LocateConfigFile("ovt.ini"), sandbox.Path("etc/xdg/ovt.ini"));

    sandbox.WriteFile("home/.config/ovt.ini", "[INSTALL]\nMAINDIR=user\n");
    EXPECT_EQ(ReadIniValue(LocateConfigFile("ovt.ini"), "INSTALL", "MAINDIR"), "user");
}

TEST(IniFile, LocatesConfigFileInTheSystemFoldersInTheirOrderAndOnlyAsAFile)
{
    test::CSandbox sandbox;
    test::CScopedEnvironment environment;
    environment.Set("XDG_CONFIG_DIRS", sandbox.Path("etc/first") + ":relative:" + sandbox.Path("etc/second"));
    sandbox.MakeFolder("home/.config/ovt.ini");
    sandbox.WriteFile("etc/second/ovt.ini", "");
    EXPECT_EQ(LocateConfigFile("ovt.ini"), sandbox.Path("etc/second/ovt.ini"));

    sandbox.WriteFile("etc/first/ovt.ini", "");
    EXPECT_EQ(LocateConfigFile("ovt.ini"), sandbox.Path("etc/first/ovt.ini"));
}
#endif

} // namespace
} // namespace ovt::platform
