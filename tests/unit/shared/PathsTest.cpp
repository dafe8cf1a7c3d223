/*
 * Checks the helpers that join a folder and a name, cut a path down to its folder and tell
 * absolute paths from relative ones. The tables hold the expectation for both systems side by
 * side, and the build picks the column that applies, through OnThisSystem or a conditional block.
 * A new case therefore needs both answers, though one build checks just one of them.
 */
#include "shared/Paths.h"

#include <gtest/gtest.h>

namespace ovt {
namespace {

// The cases give what each system expects: Linux joins with '/', Windows with '\' and takes either
// as a separator.
struct SJoinCase
{
    const char* dir;
    const char* name;
    const char* onLinux;
    const char* onWindows;
};

struct SFolderCase
{
    const char* path;
    const char* onLinux;
    const char* onWindows;
};

// Works for both case structs because they name their two expectation fields alike.
template <typename Case> const char* OnThisSystem(const Case& c)
{
#ifdef _WIN32
    return c.onWindows;
#else
    return c.onLinux;
#endif
}

// A separator is added when the folder is not empty and does not end in one. An empty name still
// gets it, "/opt/browser" giving "/opt/browser/", which callers use to make a folder prefix.
TEST(JoinPath, JoinsFolderAndName)
{
    const SJoinCase cases[] = {
        {"/opt/browser", "ovt.exe", "/opt/browser/ovt.exe", "/opt/browser\\ovt.exe"},
        {"/opt/browser/", "ovt.exe", "/opt/browser/ovt.exe", "/opt/browser/ovt.exe"},
        {"", "ovt.exe", "ovt.exe", "ovt.exe"},
        {"/opt/browser", "", "/opt/browser/", "/opt/browser\\"},
        {"/opt/browser/", "", "/opt/browser/", "/opt/browser/"},
        {"", "", "", ""},
        {"relative", "a/b", "relative/a/b", "relative\\a/b"},
        {"/opt//browser//", "x", "/opt//browser//x", "/opt//browser//x"}, // nothing is collapsed
        {"/opt/br\xC3\xB6wser", "\xC3\xA9.exe", "/opt/br\xC3\xB6wser/\xC3\xA9.exe",
         "/opt/br\xC3\xB6wser\\\xC3\xA9.exe"},
        {"C:\\Orvanta\\Navrail", "ovt.exe", "C:\\Orvanta\\Navrail/ovt.exe", "C:\\Orvanta\\Navrail\\ovt.exe"},
        {"C:\\Orvanta\\", "ovt.exe", "C:\\Orvanta\\/ovt.exe", "C:\\Orvanta\\ovt.exe"},
        {"C:\\Orvanta\\", "", "C:\\Orvanta\\/", "C:\\Orvanta\\"},
        {"C:", "ovt.exe", "C:/ovt.exe", "C:\\ovt.exe"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JoinPath(c.dir, c.name), OnThisSystem(c)) << '"' << c.dir << "\" + \"" << c.name << '"';
}

TEST(JoinPath, KeepsPathsOfAnyLength)
{
    const std::string longDir = "/" + std::string(5000, 'd');
    // The 8 is one separator and the seven characters of "ovt.exe", so 5001 characters become 5009
    // with nothing cut off.
    EXPECT_EQ(JoinPath(longDir, "ovt.exe").size(), longDir.size() + 8);
}

// The separator stays in the result, so a file name can be appended directly. On Linux a backslash
// is an ordinary character: "C:\Orvanta/Navrail\ovtx.exe" is cut after the slash, on Windows after
// the last backslash.
TEST(FolderOf, KeepsThePathUpToItsLastSeparator)
{
    const SFolderCase cases[] = {
        {"/opt/browser/ovt.exe", "/opt/browser/", "/opt/browser/"},
        {"/ovt.exe", "/", "/"},
        {"ovt.exe", "", ""},
        {"", "", ""},
        {"/opt/browser/", "/opt/browser/", "/opt/browser/"},
        {"C:\\Orvanta\\Navrail\\ovtx.exe", "", "C:\\Orvanta\\Navrail\\"},
        {"C:\\Orvanta/Navrail\\ovtx.exe", "C:\\Orvanta/", "C:\\Orvanta/Navrail\\"},
        {"C:\\Orvanta\\Navrail/ovtx.exe", "C:\\Orvanta\\Navrail/", "C:\\Orvanta\\Navrail/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderOf(c.path), OnThisSystem(c)) << '"' << c.path << '"';
}

TEST(IsAbsolutePath, TellsPathsThatNeedNoCurrentFolder)
{
    // On Windows a drive letter needs a separator after it to count, and a single leading slash is
    // not enough.
    struct
    {
        const char* path;
        bool bOnLinux;
        bool bOnWindows;
    } const cases[] = {
        {"/opt/browser", true, false}, // on Windows: below the current drive's root
        {"C:\\Orvanta", false, true},       {"C:/Orvanta", false, true},
        {"\\\\server\\share", false, true}, {"//server/share", true, true},
        {"C:Orvanta", false, false}, // on Windows: in the current folder of drive C
        {"browser", false, false},          {"./browser", false, false},
        {"..\\browser", false, false},      {"", false, false},
    };
    for (const auto& c : cases) {
#ifdef _WIN32
        EXPECT_EQ(IsAbsolutePath(c.path), c.bOnWindows) << c.path;
#else
        EXPECT_EQ(IsAbsolutePath(c.path), c.bOnLinux) << c.path;
#endif
    }
}

} // namespace
} // namespace ovt
