// File times, copies and folders on Windows: GetFileTime's creation time, CopyFileA, and the
// replacing copy through a temporary file and MoveFileExA.
#include "platform/FileOps.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/WinApi.h"
#include "tests/support/Sandbox.h"

namespace ovt::platform {
namespace {

namespace fs = std::filesystem;

/** The names in a folder, sorted; shows leftover temporary files. */
std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator promises no order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

/** Bytes of every value, NUL included, and more than one buffer's worth. */
std::string BinaryContent(size_t size)
{
    std::string content(size, '\0');
    // 7919 is odd, so the first 256 bytes take every value once (0, 239, 222 and so on) and the
    // pattern then repeats. Neighbouring bytes always differ, by 239 modulo 256.
    for (size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>((i * 7919) % 256);
    return content;
}

/** A time in 100 ns steps since 1601, as the system keeps file times. */
FILETIME FileTimeOf(std::int64_t steps)
{
    // FILETIME takes the low half first. 1970, 116444736000000000 steps, is 0x019DB1DED53E8000 and
    // becomes low 0xD53E8000, high 0x019DB1DE.
    return FILETIME{static_cast<DWORD>(steps), static_cast<DWORD>(static_cast<std::uint64_t>(steps) >> 32)};
}

// 134774 days lie between the starts of 1601 and 1970: 134774 * 86400 seconds, times 10,000,000
// steps a second.
constexpr std::int64_t kSteps1601To1970 = 116444736000000000;
constexpr std::int64_t kStepsPerSecond = 10'000'000;

/** Sets a file's creation and last-write times (null leaves one as it is). */
bool SetTimes(const std::string& path, const FILETIME* pCreated, const FILETIME* pWritten)
{
    // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS, and the tests set times on folders too.
    // Changing times needs no more than the right to write attributes.
    const HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool bSet = file != INVALID_HANDLE_VALUE && SetFileTime(file, pCreated, nullptr, pWritten);
    CloseHandle(file);
    return bSet;
}

class FileOpsTest : public testing::Test
{
protected:
    test::CSandbox m_sandbox;
};

TEST_F(FileOpsTest, CreationTimeIsTheFilesOwnWhereKeptElseTheLastWriteTime)
{
    m_sandbox.WriteFile("file", "content");
    const std::string path = m_sandbox.Path("file");
    const std::int64_t now = std::time(nullptr);
    // A last-write time far in the past tells the two times apart.
    constexpr std::int64_t kLastWrite = 1000000000;
    const FILETIME written = FileTimeOf(kSteps1601To1970 + kLastWrite * kStepsPerSecond);
    ASSERT_TRUE(SetTimes(path, nullptr, &written));

    const auto created = GetFileCreationTime(path);

    // Windows keeps a creation time of its own; Wine gives the last-write time where the Linux
    // file system below does not tell it the birth time.
    ASSERT_TRUE(created);
    // Two answers pass: exactly the last-write time set above, or a time within a minute of now,
    // since the file was made a moment ago.
    if (*created != kLastWrite) {
        EXPECT_GE(*created, now - 60);
        EXPECT_LE(*created, now + 60);
    }
}

TEST_F(FileOpsTest, CreationTimeCountsWholeSecondsSince1970)
{
    m_sandbox.WriteFile("file", "content");
    m_sandbox.MakeFolder("folder");
    // The step before 1970 is the telling case: -1 / 10,000,000 is 0 in C++ integer division, but
    // the expected second is -1, so the conversion has to round down and not toward zero. After
    // 1970 the same rule drops the 9999999 spare steps.
    const struct
    {
        const char* what;
        std::int64_t steps; ///< since 1601
        std::int64_t expected;
    } cases[] = {
        {"a moment of 2009", kSteps1601To1970 + 1234567890 * kStepsPerSecond, 1234567890},
        {"part of a second is dropped", kSteps1601To1970 + 1234567890 * kStepsPerSecond + 9999999, 1234567890},
        {"1970 itself", kSteps1601To1970, 0},
        {"before 1970 rounds down", kSteps1601To1970 - 1, -1},
        {"a day before 1970", kSteps1601To1970 - 86400 * kStepsPerSecond, -86400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both times, so that the file has that time also where Wine stands the last-write time in
        // for the creation time.
        const FILETIME time = FileTimeOf(c.steps);
        for (const char* name : {"file", "folder"}) {
            ASSERT_TRUE(SetTimes(m_sandbox.Path(name), &time, &time));
            // A call that fails gives an empty optional, which equals no expected number, not even
            // the 0 of 1970.
            EXPECT_EQ(GetFileCreationTime(m_sandbox.Path(name)), c.expected) << name;
        }
    }
    EXPECT_FALSE(GetFileCreationTime(m_sandbox.Path("missing")));
}

TEST_F(FileOpsTest, CopiesTakeAllBytes)
{
    const std::string content = BinaryContent(300 * 1024);
    m_sandbox.WriteFile("source", content);
    // Both copy functions share one signature, so a table can drive them. The exclusive copy has
    // no row with an existing target because it refuses one, which the next test covers.
    const struct
    {
        const char* what;
        bool (*copy)(const std::string& source, const std::string& target);
        bool bTargetExists;
    } copies[] = {
        {"exclusive copy", CopyFileExclusive, false},
        {"replacing copy over a file", CopyFileReplace, true},
        {"replacing copy to a new file", CopyFileReplace, false},
    };
    // The target has a folder to itself, so a leftover temporary file shows up as a second name
    // beside it.
    const std::string target = m_sandbox.Path("app/target");
    for (const auto& c : copies) {
        SCOPED_TRACE(c.what);
        // Each round starts without the target of the round before, which the exclusive copy would
        // refuse.
        fs::remove_all(m_sandbox.Path("app"));
        m_sandbox.MakeFolder("app");
        if (c.bTargetExists)
            m_sandbox.WriteFile("app/target", "old");

        EXPECT_TRUE(c.copy(m_sandbox.Path("source"), target));

        EXPECT_EQ(test::CSandbox::ReadFile(target), content);
        EXPECT_EQ(NamesIn(m_sandbox.Path("app")), std::vector<std::string>{"target"}) << "a temporary file was left";
    }
}

TEST_F(FileOpsTest, ExclusiveCopyRefusesAnExistingTargetAndLeavesItAlone)
{
    m_sandbox.WriteFile("source", "source content");
    const std::string kept = BinaryContent(1000);
    m_sandbox.WriteFile("target", kept);

    EXPECT_FALSE(CopyFileExclusive(m_sandbox.Path("source"), m_sandbox.Path("target")));

    EXPECT_EQ(test::CSandbox::ReadFile(m_sandbox.Path("target")), kept);
}

TEST_F(FileOpsTest, FailedCopiesLeaveTheTargetAsItWasAndNoTemporaryFile)
{
    m_sandbox.WriteFile("app/source", "new");
    m_sandbox.MakeFolder("app/folder");
    const struct
    {
        const char* what;
        std::string source;
        std::string target;
    } cases[] = {
        {"missing source", m_sandbox.Path("app/missing"), m_sandbox.Path("app/target")},
        {"source is a folder", m_sandbox.Path("app/folder"), m_sandbox.Path("app/target")},
        {"target folder missing", m_sandbox.Path("app/source"), m_sandbox.Path("gone/target")},
        {"target is a folder", m_sandbox.Path("app/source"), m_sandbox.Path("app/folder")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each failure is tried with and without an old target, since a replacing copy could harm
        // the first and leave something new in the second.
        for (const bool bTargetExists : {false, true}) {
            // Clears what the round before left; the result does not matter, as there may be no
            // target yet.
            DeleteFile(m_sandbox.Path("app/target"));
            if (bTargetExists)
                m_sandbox.WriteFile("app/target", "old");
            // Taken after the target is set up, so the comparison below finds both an added
            // temporary file and a lost target.
            const std::vector<std::string> before = NamesIn(m_sandbox.Path("app"));

            EXPECT_FALSE(CopyFileReplace(c.source, c.target));
            // With a target in place the exclusive copy would refuse for that reason alone and say
            // nothing about the case at hand.
            if (!bTargetExists) {
                EXPECT_FALSE(CopyFileExclusive(c.source, c.target));
            }

            EXPECT_EQ(NamesIn(m_sandbox.Path("app")), before);
            if (bTargetExists) {
                EXPECT_EQ(test::CSandbox::ReadFile(m_sandbox.Path("app/target")), "old");
            }
            // A copy onto a folder must not put the file inside it either.
            EXPECT_TRUE(NamesIn(m_sandbox.Path("app/folder")).empty());
            // Nor may a copy create the missing folder of its target.
            EXPECT_FALSE(PathExists(m_sandbox.Path("gone")));
        }
    }
}

TEST_F(FileOpsTest, FileContainsFindsTextAnywhereUpToTheSizeLimit)
{
    const std::string text = "needle-text";
    constexpr size_t kBlock = 64 * 1024; // the size the file is read in
    // The second case ends the first block 4 bytes into the text, "need" in one block and
    // "le-text" in the next, so a search of each block by itself would miss it. In the last case
    // the file has 111 bytes and the limit is 110: the answer is false although the text stands at
    // the very start.
    const struct
    {
        const char* description;
        std::string content;
        std::uint64_t nMaxSize;
        bool expected;
    } cases[] = {
        {"at the start", text + BinaryContent(1000), 1 << 20, true},
        {"across two blocks", BinaryContent(kBlock - 4) + text, 1 << 20, true},
        {"not there", BinaryContent(3 * kBlock), 1 << 20, false},
        {"beyond the size limit, unread", text + BinaryContent(100), 100 + text.size() - 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        m_sandbox.WriteFile("file", c.content);
        // The result is an optional: a file over the limit must give a real false, as an empty
        // optional does not equal false.
        EXPECT_EQ(FileContains(m_sandbox.Path("file"), text, c.nMaxSize), c.expected);
    }
    m_sandbox.MakeFolder("folder");
    for (const char* unreadable : {"missing", "folder"}) {
        SCOPED_TRACE(unreadable);
        // No value means that the file could not be read, which callers can tell from text that
        // was not found.
        EXPECT_FALSE(FileContains(m_sandbox.Path(unreadable), text, 1 << 20).has_value());
    }
}

TEST_F(FileOpsTest, FilesAndFoldersAreMadeAndRemovedOnlyAsAsked)
{
    m_sandbox.WriteFile("file", "content");
    m_sandbox.WriteFile("full/file", "content");
    m_sandbox.MakeFolder("empty");

    EXPECT_TRUE(PathExists(m_sandbox.Path("file")));
    EXPECT_TRUE(PathExists(m_sandbox.Path("full")));
    EXPECT_FALSE(PathExists(m_sandbox.Path("missing")));
    EXPECT_FALSE(PathExists(""));
    EXPECT_TRUE(MakeExecutable(m_sandbox.Path("file")));
    EXPECT_FALSE(MakeExecutable(m_sandbox.Path("missing")));

    // DeleteFile is for files only: a folder is refused, and so is a file that is already gone.
    EXPECT_FALSE(DeleteFile(m_sandbox.Path("full")));
    EXPECT_TRUE(DeleteFile(m_sandbox.Path("file")));
    EXPECT_FALSE(DeleteFile(m_sandbox.Path("file")));

    EXPECT_TRUE(CreateFolder(m_sandbox.Path("new")));
    // A folder that already exists counts as a failure, so true means that this call made it.
    EXPECT_FALSE(CreateFolder(m_sandbox.Path("new")));
    // Only the last part of a path is created, never its parents.
    EXPECT_FALSE(CreateFolder(m_sandbox.Path("missing/child")));

    EXPECT_TRUE(RemoveEmptyFolder(m_sandbox.Path("empty")));
    EXPECT_FALSE(RemoveEmptyFolder(m_sandbox.Path("full")));
    EXPECT_FALSE(RemoveEmptyFolder(m_sandbox.Path("missing")));
    // The end state shows that the calls that returned false changed nothing: the full folder
    // still has its file, and the folder made above outlived the second attempt to make it.
    EXPECT_FALSE(PathExists(m_sandbox.Path("empty")));
    EXPECT_TRUE(PathExists(m_sandbox.Path("new")));
    EXPECT_EQ(test::CSandbox::ReadFile(m_sandbox.Path("full/file")), "content");
}

} // namespace
} // namespace ovt::platform
