/*
 * Checks ReadIniValue and LocateConfigFile against files really written to disk. Three tables
 * drive the reading tests: a case's text goes into a new sandbox as ovt.ini, the value is read
 * back through one section and key, and the result is compared with the expected bytes. Where
 * Windows and Linux treat bytes that are not UTF-8 differently, the case holds a second
 * expectation and the test picks one at compile time. The tests at the end cover a file that is
 * absent and the order in which folders are searched.
 */
#include "platform/IniFile.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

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

// Longer than the 259 bytes a value may have, so a read of it loses its last 41 bytes.
const std::string kLong(300, 'x');
// The 258 letters leave room for one byte: 0xC3 would be byte 259 and 0xA9 byte 260, so the whole
// character must go and 258 bytes remain. Both strings must stay above kCases, which copies them
// while the file's globals are initialised in order.
const std::string kUtf8Long = std::string(258, 'a') + "\xC3\xA9" + "tail"; // 'é' straddles byte 259

// A missing section, a missing key and an empty value give the same empty string. An empty first
// value still counts as found: "K=" followed by "K=later" gives "", not "later". In the last row
// the quotes go before the cut; cutting first would leave the opening quote and only 258 of the
// x's.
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

// Adds nothing to its base, but the table is bound to the tests by this class name, so a table
// with another case type needs a class of its own.
class IniFileTest : public testing::TestWithParam<SIniCase>
{
};

TEST_P(IniFileTest, ReadsValueByPrivateProfileRules)
{
    test::CSandbox sandbox;
    const SIniCase& c = GetParam();
    sandbox.WriteFile("ovt.ini", c.content);
    // The description is printed on failure because the generated test names hold only the case's
    // index.
    EXPECT_EQ(ReadIniValue(sandbox.Path("ovt.ini"), c.section, c.key), c.expected) << c.description;
}

INSTANTIATE_TEST_SUITE_P(Cases, IniFileTest, testing::ValuesIn(kCases));

// The cut at 259 bytes: what stays of 255 'a's followed by the given bytes.
struct SCutCase
{
    const char* description;
    // Follows 255 bytes of prefix, so just its first four bytes fit within the limit of 259.
    std::string tail;
    std::string kept; ///< of the tail
    /** On Windows, where a file that is no UTF-8 is read in the system's code page (1252 here), of
     *  the tail in UTF-8; where not given, as kept. */
    std::optional<std::string> keptOnWindows = std::nullopt;
};

// With "bcd" and a two-byte character, the lead byte is byte 259 and its partner byte 260, so
// "bcd" stays. An incomplete sequence that was already in the text is kept on Linux, as the cut
// did not cause it. On Windows the limit applies after conversion to UTF-8: 0xB0 grows to two
// bytes, so two of the six signs fit, and in the last row 0xC3 becomes a two-byte letter that the
// cut then splits.
const SCutCase kCutCases[] = {
    {"ASCII up to the cut", "bcdefg", "bcde"},
    {"two-byte character ending at the cut", "bc\xC3\xA9xyz", "bc\xC3\xA9"},
    {"two-byte character split by the cut", "bcd\xC3\xA9xy", "bcd"},
    {"three-byte character ending at the cut", "b\xE2\x82\xACxyz", "b\xE2\x82\xAC"},
    {"three-byte character split after its first byte", "bcd\xE2\x82\xACx", "bcd"},
    {"three-byte character split after its second byte", "bc\xE2\x82\xACx", "bc"},
    {"four-byte character ending at the cut", "\xF0\x9F\x98\x80xyz", "\xF0\x9F\x98\x80"},
    {"four-byte character split after its third byte", "b\xF0\x9F\x98\x80", "b"},
    {"complete character before a stray continuation byte", "bc\xC3\xA9\x80\x80", "bc\xC3\xA9", "bc\u00C3"},
    {"bytes that are not UTF-8 kept as they are", "\xB0\xB0\xB0\xB0\xB0\xB0", "\xB0\xB0\xB0\xB0", "\u00B0\u00B0"},
    {"Latin-1 letters kept as they are", "b\xE9t\xE9s", "b\xE9t\xE9", "b\u00E9t"},
    {"an unfinished sequence in the text is not a split character", "bc\xE2\x82xy", "bc\xE2\x82", "bc\u00E2"},
    {"a lead byte at the cut whose character never completes", "bcd\xC3xy", "bcd\xC3", "bcd"},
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
#ifdef _WIN32
    const std::string kept = c.keptOnWindows.value_or(c.kept);
#else
    const std::string kept = c.kept;
#endif
    EXPECT_EQ(ReadIniValue(sandbox.Path("ovt.ini"), "S", "K"), prefix + kept) << c.description;
}

INSTANTIATE_TEST_SUITE_P(Cases, IniValueCutTest, testing::ValuesIn(kCutCases));

// One file in the encodings the browser's installers write: the text is found by its byte-order mark,
// else as UTF-8 where all of it is, else in the system's code page.
struct SEncodingCase
{
    const char* description;
    std::string bytes;
    std::string expected; ///< the value of S/K in UTF-8
#ifndef _WIN32
    /** On Linux, where bytes that are no UTF-8 stay as they are; where not given, as expected. */
    std::optional<std::string> expectedOnLinux = std::nullopt;
#endif
};

/** The text in UTF-16 after a byte-order mark, in either byte order. */
std::string Utf16LittleEndian(std::u16string_view text)
{
    // The literal ends at its first zero byte, which is harmless for the mark; the text is
    // appended byte by byte because its ASCII characters contain zeros, as '[' gives 5B 00.
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

std::string Utf16BigEndian(std::u16string_view text)
{
    std::string bytes = "\xFE\xFF";
    for (const char16_t unit : text) {
        // High byte first, so '[' gives 00 5B.
        bytes += static_cast<char>(unit >> 8);
        bytes += static_cast<char>(unit & 0xFF);
    }
    return bytes;
}

const std::string kCyrillic = "\xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82"; // Документ
const std::string kZoeDash = "Zo\xC3\xAB \xE2\x80\x93 x";                                         // Zoë – x

// An unpaired surrogate is expected as U+FFFD, EF BF BD in UTF-8; its literal is split before "b"
// because the hex escape would otherwise take that letter as a further digit. In the last row the
// lone 0xE9 in the comment makes the whole file fail as UTF-8, so on Windows the value's C3 A9 is
// read as two letters of code page 1252 and comes back as four bytes.
const SEncodingCase kEncodingCases[] = {
    {"UTF-8 without a mark", "[S]\nK=" + kCyrillic + "\n", kCyrillic},
    {"UTF-8 with a mark", "\xEF\xBB\xBF[S]\nK=" + kZoeDash + "\n", kZoeDash},
    {"UTF-8 with a mark before the first key", "\xEF\xBB\xBFK=v\n[S]\nK=" + kCyrillic + "\n", kCyrillic},
    {"UTF-16 little-endian", Utf16LittleEndian(u"[S]\r\nK=\u0414\u043E\u043A\u0443\u043C\u0435\u043D\u0442\r\n"),
     kCyrillic},
    {"UTF-16 big-endian", Utf16BigEndian(u"[s]\nk = Zo\u00EB \u2013 x\n"), kZoeDash},
    {"UTF-16 with a character outside the basic plane", Utf16LittleEndian(u"[S]\nK=\U0001F600!\n"),
     "\xF0\x9F\x98\x80!"},
    {"UTF-16 with an unpaired surrogate",
     Utf16LittleEndian(u"[S]\nK=a\xD800"
                       u"b\n"),
     "a\xEF\xBF\xBD"
     "b"},
    {"code page 1252", "[S]\nK=Zo\xEB \x96 x\n", kZoeDash
#ifndef _WIN32
     ,
     "Zo\xEB \x96 x"
#endif
    },
    {"UTF-8 in the value but a byte of another code page in a comment", ";\xE9\n[S]\nK=\xC3\xA9\n", "\xC3\x83\xC2\xA9"
#ifndef _WIN32
     ,
     "\xC3\xA9"
#endif
    },
};

class IniEncodingTest : public testing::TestWithParam<SEncodingCase>
{
};

TEST_P(IniEncodingTest, DecodesTheFileFromItsBytes)
{
    test::CSandbox sandbox;
    const SEncodingCase& c = GetParam();
    sandbox.WriteFile("ovt.ini", c.bytes);
#ifdef _WIN32
    const std::string expected = c.expected;
#else
    // Most rows give no separate Linux value and fall back to the common one.
    const std::string expected = c.expectedOnLinux.value_or(c.expected);
#endif
    EXPECT_EQ(ReadIniValue(sandbox.Path("ovt.ini"), "S", "K"), expected) << c.description;
}

INSTANTIATE_TEST_SUITE_P(Cases, IniEncodingTest, testing::ValuesIn(kEncodingCases));

// A file that cannot be found reads like a missing key, so a caller cannot tell the two apart by
// the result.
TEST(IniFile, MissingFileGivesEmptyValue)
{
    EXPECT_EQ(ReadIniValue("/nonexistent/ovt.ini", "INSTALL", "MAINDIR"), "");
}

#ifdef _WIN32
TEST(IniFile, LocatesConfigFileInTheWindowsFolder)
{
    char folder[MAX_PATH] = {};
    // Returns the length without the terminating zero, or 0 on failure, in which case the test
    // must stop before it builds a path from an empty folder name.
    const UINT length = GetWindowsDirectoryA(folder, MAX_PATH);
    ASSERT_GT(length, 0u);
    // A name of this test's own: other tests of the same Wine session use the real ovt.ini.
    const std::string name = "ovt-test-" + std::to_string(GetCurrentProcessId()) + ".ini";
    const std::string path = std::string(folder, length) + "\\" + name;
    EXPECT_EQ(LocateConfigFile(name), "");

    // This happens in the real Windows folder, not in the sandbox, so whatever is created here has
    // to be removed again.
    std::filesystem::create_directory(path);
    EXPECT_EQ(LocateConfigFile(name), "") << "a folder of that name is no INI file";
    // The folder must be gone before a file can be created under the same path.
    std::filesystem::remove(path);

    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the lookup and the read below.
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

    // The system file is still there, so the next check shows that the user's file takes
    // precedence, not merely that it is found.
    sandbox.WriteFile("home/.config/ovt.ini", "[INSTALL]\nMAINDIR=user\n");
    EXPECT_EQ(ReadIniValue(LocateConfigFile("ovt.ini"), "INSTALL", "MAINDIR"), "user");
}

TEST(IniFile, LocatesConfigFileInTheSystemFoldersInTheirOrderAndOnlyAsAFile)
{
    test::CSandbox sandbox;
    test::CScopedEnvironment environment;
    // The relative entry stands between the two absolute ones to show that it does not keep the
    // search from reaching the later folder.
    environment.Set("XDG_CONFIG_DIRS", sandbox.Path("etc/first") + ":relative:" + sandbox.Path("etc/second"));
    // A folder with the file's name in the place searched first; the lookup has to pass over it
    // and go on to the system folders.
    sandbox.MakeFolder("home/.config/ovt.ini");
    // An empty file is enough, as the lookup goes by the presence of a file and not by its
    // content.
    sandbox.WriteFile("etc/second/ovt.ini", "");
    EXPECT_EQ(LocateConfigFile("ovt.ini"), sandbox.Path("etc/second/ovt.ini"));

    // Now both system folders have the file, and the one listed earlier must win although its file
    // was created later.
    sandbox.WriteFile("etc/first/ovt.ini", "");
    EXPECT_EQ(LocateConfigFile("ovt.ini"), sandbox.Path("etc/first/ovt.ini"));
}
#endif

} // namespace
} // namespace ovt::platform
