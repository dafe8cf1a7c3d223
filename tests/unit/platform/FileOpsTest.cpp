/*
 * Exercises the file helpers on real files inside a sandbox: copying, replacing, deleting,
 * searching and reading, and making or removing folders. Most tests prepare files, call one
 * helper, then look at the result, the permission bits and the names left in the folder, because a
 * failed or finished write must not leave a temporary file. The fixture sets a strict umask for
 * the whole process and puts the old one back, so single tests may change it freely. Checks of
 * modes, pipes, links and running programs are left out on Windows.
 */
#include "platform/FileOps.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#ifndef _WIN32
#include "tests/support/ChildProcess.h"
#endif
#include "tests/support/Sandbox.h"
#include "tests/support/Wait.h"

namespace ovt::platform {
namespace {

namespace fs = std::filesystem;

/** The names in a folder, sorted; shows leftover temporary files. */
std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives names in no fixed order; sorting lets the tests compare whole
    // lists.
    std::sort(names.begin(), names.end());
    return names;
}

/** Bytes of every value, NUL included, and more than one buffer's worth. */
std::string BinaryContent(size_t size)
{
    std::string content(size, '\0');
    // 7919 is odd, so any 256 bytes in a row hold every value once: 0, 239, 222 and so on.
    // Neighbouring bytes always differ.
    for (size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>((i * 7919) % 256);
    return content;
}

#ifndef _WIN32
/** The permission bits of a file, or -1 when it cannot be examined. */
int ModeOf(const std::string& path)
{
    struct stat status = {};
    // -1 cannot equal a real mode, so a missing file fails a mode check and can be told from mode
    // 0.
    return stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
}

/** Makes a named pipe, which no copy or read may take for a file. */
void MakePipe(const std::string& path)
{
    // In a helper, ASSERT leaves only the helper: the calling test is marked as failed but goes
    // on.
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
}
#endif

class FileOpsTest : public testing::Test
{
protected:
#ifndef _WIN32
    // A strict umask while the tests run, so that only an explicit fchmod can give group and others
    // their bits.
    FileOpsTest() : m_oldUmask(umask(077)) {}
    ~FileOpsTest() override
    {
        // The umask belongs to the process, so without this it would leak into the tests that run
        // afterwards.
        umask(m_oldUmask);
    }
#endif

    test::CSandbox m_sandbox;
#ifndef _WIN32
    // Declared after the sandbox, so the sandbox is built before the umask changes; the
    // destructor's body puts the umask back before the sandbox goes.
    mode_t m_oldUmask;
#endif
};

TEST_F(FileOpsTest, CopiesTakeAllBytesAndLeaveNoTemporaryFile)
{
    const std::string content = BinaryContent(300 * 1024);
    // 0754 differs for owner, group and others. A file merely created with it under umask 077
    // would end up as 0700.
    m_sandbox.WriteFile("source", content, 0754);
    std::vector<std::string> sources{m_sandbox.Path("source")};
#ifndef _WIN32
    // /dev/shm is another file system: the kernel does not copy between the two by itself.
    const std::string otherFileSystem = "/dev/shm/ovt-copy-source-" + std::to_string(getpid());
    // The unnamed stream closes at the end of this statement, so all bytes are in the file before
    // the first copy reads it.
    std::ofstream(otherFileSystem, std::ios::binary) << content;
    // The stream creates the file with 0666 less the umask, which is 0600, so the mode has to be
    // set separately.
    ASSERT_EQ(chmod(otherFileSystem.c_str(), 0754), 0);
    sources.push_back(otherFileSystem);
#endif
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
    const std::string target = m_sandbox.Path("app/target");

    for (const std::string& source : sources) {
        for (const auto& c : copies) {
            SCOPED_TRACE(std::string(c.what) + " from " + source);
            // Each round starts with an empty folder, so the list of names checked below can hold
            // nothing but the target.
            fs::remove_all(m_sandbox.Path("app"));
            m_sandbox.MakeFolder("app");
            // The old target's 0600 differs from the source's 0754, which shows that a replacing
            // copy takes the source's mode rather than keeping the target's.
            if (c.bTargetExists)
                m_sandbox.WriteFile("app/target", "old", 0600);

            EXPECT_TRUE(c.copy(source, target));

            EXPECT_EQ(test::CSandbox::ReadFile(target), content);
            EXPECT_EQ(NamesIn(m_sandbox.Path("app")), std::vector<std::string>{"target"})
                << "a temporary file was left";
#ifndef _WIN32
            EXPECT_EQ(ModeOf(target), 0754) << "the source's mode";
#endif
        }
    }
#ifndef _WIN32
    // This file lies outside the sandbox, so the test has to remove it itself.
    DeleteFile(otherFileSystem);
#endif
}

TEST_F(FileOpsTest, ExclusiveCopyRefusesAnExistingTargetAndLeavesItAlone)
{
    m_sandbox.WriteFile("source", "source content", 0755);
    const std::string kept = BinaryContent(1000);
    // Content and mode both differ from the source's, so a copy that touched either would show.
    m_sandbox.WriteFile("target", kept, 0600);

    EXPECT_FALSE(CopyFileExclusive(m_sandbox.Path("source"), m_sandbox.Path("target")));

    EXPECT_EQ(test::CSandbox::ReadFile(m_sandbox.Path("target")), kept);
#ifndef _WIN32
    EXPECT_EQ(ModeOf(m_sandbox.Path("target")), 0600);
#endif
}

TEST_F(FileOpsTest, FailedCopiesLeaveTheTargetAsItWasAndNoTemporaryFile)
{
    m_sandbox.WriteFile("app/source", "new", 0755);
    m_sandbox.MakeFolder("app/folder");
    struct SCase
    {
        const char* what;
        std::string source;
        std::string target;
    };
    // The first two cases fail because of the source, the other two because of the target.
    std::vector<SCase> cases{
        {"missing source", m_sandbox.Path("app/missing"), m_sandbox.Path("app/target")},
        {"source is a folder", m_sandbox.Path("app/folder"), m_sandbox.Path("app/target")},
        {"target folder missing", m_sandbox.Path("app/source"), m_sandbox.Path("gone/target")},
        {"target is a folder", m_sandbox.Path("app/source"), m_sandbox.Path("app/folder")},
    };
#ifndef _WIN32
    // Opening a pipe to read blocks until a writer comes, so a copy that took it for a file would
    // hang here.
    MakePipe(m_sandbox.Path("pipe"));
    cases.push_back({"source is a pipe", m_sandbox.Path("pipe"), m_sandbox.Path("app/target")});
#endif
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // In the cases whose target lies elsewhere, app/target is a bystander that must stay
        // unchanged as well.
        for (const bool bTargetExists : {false, true}) {
            SCOPED_TRACE(bTargetExists ? "over an existing target" : "without a target");
            // The result does not matter: in the first round there is nothing to delete.
            DeleteFile(m_sandbox.Path("app/target"));
            if (bTargetExists)
                m_sandbox.WriteFile("app/target", "old", 0644);
            const std::vector<std::string> before = NamesIn(m_sandbox.Path("app"));

            EXPECT_FALSE(CopyFileReplace(c.source, c.target));
            // Over an existing target the exclusive copy refuses anyway, which would say nothing
            // about the failure under test.
            if (!bTargetExists) {
                EXPECT_FALSE(CopyFileExclusive(c.source, c.target));
            }

            EXPECT_EQ(NamesIn(m_sandbox.Path("app")), before);
            if (bTargetExists) {
                EXPECT_EQ(test::CSandbox::ReadFile(m_sandbox.Path("app/target")), "old");
#ifndef _WIN32
                EXPECT_EQ(ModeOf(m_sandbox.Path("app/target")), 0644);
#endif
            }
            // A file moved onto a folder could land inside it, and a missing target folder could
            // be created on the way; neither may happen.
            EXPECT_TRUE(NamesIn(m_sandbox.Path("app/folder")).empty());
            EXPECT_FALSE(PathExists(m_sandbox.Path("gone")));
        }
    }
}

#ifndef _WIN32
TEST_F(FileOpsTest, ReplacingCopySwapsTheFileOfARunningProgram)
{
    m_sandbox.MakeFolder("app");
    const std::string program = m_sandbox.Path("app/program");
    // The copy can be started below because copying carries over the executable bits of sleep.
    ASSERT_TRUE(CopyFileExclusive("/usr/bin/sleep", program));
    test::CChildProcess child;
    ASSERT_TRUE(child.Start({program, "60"}));
    // The owner may still write with 0644, so the open below fails because the program is running
    // and not for lack of permission.
    chmod(program.c_str(), 0644);
    // The program's file is busy: writing into it in place is impossible.
    ASSERT_EQ(open(program.c_str(), O_WRONLY | O_CLOEXEC), -1);
    ASSERT_EQ(errno, ETXTBSY);
    m_sandbox.WriteFile("new-program", "the new version\n", 0750);

    // Works only by putting a new file under the old name; the running process keeps the old file
    // until it ends.
    EXPECT_TRUE(CopyFileReplace(m_sandbox.Path("new-program"), program));

    EXPECT_EQ(test::CSandbox::ReadFile(program), "the new version\n");
    EXPECT_EQ(ModeOf(program), 0750);
    EXPECT_EQ(NamesIn(m_sandbox.Path("app")), std::vector<std::string>{"program"});
    EXPECT_TRUE(child.IsRunning());
    child.Kill(SIGKILL);
}
#endif

TEST_F(FileOpsTest, RemoveTemporaryCopiesTakesTheTemporaryNamesOfItsTargetOnly)
{
    struct SCase
    {
        const char* name;
        bool bGoes;
    };
#ifdef _WIN32
    // Here the ending is two numbers joined by one hyphen, then .tmp. A missing number, a second
    // hyphen or a longer extension makes it someone else's file.
    const SCase cases[] = {
        {".ovt.exe.4711-0.tmp", true},    {".ovt.exe.12-345.tmp", true},  {".ovt.exe.4711.tmp", false},
        {".ovt.exe.-0.tmp", false},       {".ovt.exe.47-1-1.tmp", false}, {".ovt.exe.4711-0.tmpx", false},
        {".ovtex.exe.4711-0.tmp", false}, {"ovt.exe.4711-0.tmp", false},  {"ovt.exe", false},
    };
#else
    // A temporary name is a dot, the target's name, another dot and exactly six letters or digits.
    // a1B2c has five, a1B2c3d has seven and a1-2c3 holds a hyphen, so these stay.
    const SCase cases[] = {
        {".ovt.exe.a1B2c3", true},   {".ovt.exe.ZZZZZZ", true},  {".ovt.exe.a1B2c", false},
        {".ovt.exe.a1B2c3d", false}, {".ovt.exe.a1-2c3", false}, {".ovtex.exe.a1B2c3", false},
        {"ovt.exe.a1B2c3", false},   {"ovt.exe", false},
    };
#endif
    m_sandbox.MakeFolder("browser");
    for (const SCase& c : cases)
        m_sandbox.WriteFile(std::string("browser/") + c.name, "x");

    // The result counts the files removed, two in either table, and the loop below checks that
    // they were the right ones.
    EXPECT_EQ(RemoveTemporaryCopies(m_sandbox.Path("browser") + "/ovt.exe"),
              std::count_if(std::begin(cases), std::end(cases), [](const SCase& c) { return c.bGoes; }));
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(m_sandbox.Path("browser") + "/" + c.name), !c.bGoes);
    }
    // A missing folder counts as nothing to remove, not as an error.
    EXPECT_EQ(RemoveTemporaryCopies(m_sandbox.Path("missing/ovt.exe")), 0);
}

TEST_F(FileOpsTest, PathExistsForFilesAndFolders)
{
    m_sandbox.WriteFile("folder/file", "content");
    struct SCase
    {
        const char* path;
        bool bExists;
    };
    // A trailing slash asks for a folder, so folder/ exists while folder/file/ does not.
    std::vector<SCase> cases{
        {"folder/file", true}, {"folder", true}, {"folder/", true}, {"missing", false}, {"folder/file/", false},
    };
#ifndef _WIN32
    // The link itself is there but what it points to is not; PathExists answers for the target.
    fs::create_symlink(m_sandbox.Path("missing"), m_sandbox.Path("dangling"));
    cases.push_back({"dangling", false});
#endif
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(PathExists(m_sandbox.Path(c.path)), c.bExists);
    }
    EXPECT_FALSE(PathExists(""));
}

TEST_F(FileOpsTest, MakeExecutableNeedsAnExistingFile)
{
    m_sandbox.WriteFile("file", "content", 0600);

    EXPECT_TRUE(MakeExecutable(m_sandbox.Path("file")));
    EXPECT_FALSE(MakeExecutable(m_sandbox.Path("missing")));
#ifndef _WIN32
    EXPECT_EQ(ModeOf(m_sandbox.Path("file")), 0700) << "executable by its owner only";
#endif
}

TEST_F(FileOpsTest, DeleteFileRemovesOnlyFiles)
{
    m_sandbox.WriteFile("file", "content");
    // One folder with content and one empty folder: a general remove call would delete the empty
    // one, DeleteFile must refuse both.
    m_sandbox.WriteFile("full/file", "content");
    m_sandbox.MakeFolder("folder");

    EXPECT_TRUE(DeleteFile(m_sandbox.Path("file")));
    EXPECT_FALSE(PathExists(m_sandbox.Path("file")));
    // Deleting a file that is already gone reports failure, not success.
    EXPECT_FALSE(DeleteFile(m_sandbox.Path("file")));
    EXPECT_FALSE(DeleteFile(m_sandbox.Path("folder")));
    EXPECT_FALSE(DeleteFile(m_sandbox.Path("full")));
    EXPECT_TRUE(PathExists(m_sandbox.Path("folder")));
    EXPECT_EQ(test::CSandbox::ReadFile(m_sandbox.Path("full/file")), "content");
}

TEST_F(FileOpsTest, CreateFolderMakesOneNewFolderUnderTheUmask)
{
    m_sandbox.MakeFolder("existing");
    // The order of the cases matters: the second "new" is refused because the first one made it.
    // missing/child shows that parent folders are not created.
    const struct
    {
        const char* path;
        bool bCreated;
    } cases[] = {
        {"new", true}, {"with-slash/", true}, {"new", false}, {"existing", false}, {"missing/child", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CreateFolder(m_sandbox.Path(c.path)), c.bCreated);
#ifndef _WIN32
        if (c.bCreated) {
            // 0777 less the umask 077 gives 0700.
            EXPECT_EQ(ModeOf(m_sandbox.Path(c.path)), 0700);
        }
#endif
    }
    EXPECT_TRUE(fs::is_directory(m_sandbox.Path("new")));
    EXPECT_TRUE(fs::is_directory(m_sandbox.Path("with-slash")));
    EXPECT_FALSE(PathExists(m_sandbox.Path("missing")));
}

TEST_F(FileOpsTest, RemoveEmptyFolderKeepsAFolderWithContent)
{
    m_sandbox.MakeFolder("empty");
    m_sandbox.MakeFolder("empty-with-slash");
    m_sandbox.WriteFile("full/file", "content");
    m_sandbox.WriteFile("file", "content");
    const struct
    {
        const char* path;
        bool bRemoved;
    } cases[] = {
        {"empty", true}, {"empty-with-slash/", true}, {"full", false}, {"file", false}, {"missing", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(RemoveEmptyFolder(m_sandbox.Path(c.path)), c.bRemoved);
    }
    EXPECT_FALSE(PathExists(m_sandbox.Path("empty")));
    EXPECT_FALSE(PathExists(m_sandbox.Path("empty-with-slash")));
    EXPECT_EQ(test::CSandbox::ReadFile(m_sandbox.Path("full/file")), "content");
    EXPECT_EQ(test::CSandbox::ReadFile(m_sandbox.Path("file")), "content");
}

TEST_F(FileOpsTest, FileContainsFindsTextAnywhereUpToTheSizeLimit)
{
    const std::string text = "needle-text";
    constexpr size_t kBlock = 64 * 1024; // the size the file is read in
    // The text has 11 bytes. Starting 4 bytes before the block's end, "need" falls into one block
    // and "le-text" into the next. The limit applies to the whole file: 111 bytes pass a limit of
    // 111, while a limit of 110 gives false although the text stands at the start. The filler
    // cannot hold the text by chance, since it has no two equal bytes side by side and "needle"
    // has.
    const struct
    {
        const char* description;
        std::string content;
        std::uint64_t nMaxSize;
        bool expected;
    } cases[] = {
        {"at the start", text + BinaryContent(1000), 1 << 20, true},
        {"across two blocks", BinaryContent(kBlock - 4) + text, 1 << 20, true},
        {"at the end of many blocks", BinaryContent(5 * kBlock + 17) + text, 1 << 20, true},
        {"cut short at the end", BinaryContent(kBlock) + text.substr(0, 5), 1 << 20, false},
        {"not there", BinaryContent(3 * kBlock), 1 << 20, false},
        {"at the size limit", BinaryContent(100) + text, 100 + text.size(), true},
        {"beyond the size limit, unread", text + BinaryContent(100), 100 + text.size() - 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        m_sandbox.WriteFile("file", c.content);
        // An empty optional does not equal false, so a file that could not be read fails even the
        // cases that expect no match.
        EXPECT_EQ(FileContains(m_sandbox.Path("file"), text, c.nMaxSize), c.expected);
    }
    m_sandbox.MakeFolder("folder");
    std::vector<std::string> unreadables{"missing", "folder"};
#ifndef _WIN32
    MakePipe(m_sandbox.Path("fifo"));
    unreadables.push_back("fifo");
#endif
    for (const std::string& unreadable : unreadables) {
        SCOPED_TRACE(unreadable);
        EXPECT_FALSE(FileContains(m_sandbox.Path(unreadable), text, 1 << 20).has_value());
    }
}

TEST_F(FileOpsTest, ReadFileContentGivesAWholeRegularFileWithinItsLimit)
{
    m_sandbox.WriteFile("data", BinaryContent(100'000));
    m_sandbox.MakeFolder("folder");
    // data is a file, so data/file cannot be reached at all; this must not be mistaken for a file
    // that is merely missing.
    std::vector<std::string> unreadables{"folder", "data/file"};
#ifndef _WIN32
    MakePipe(m_sandbox.Path("pipe"));
    unreadables.push_back("pipe");
#endif
    // The limit is inclusive: 100,000 bytes pass at 100,000 and are refused at 99,999.
    EXPECT_EQ(ReadFileContent(m_sandbox.Path("data"), 100'000), BinaryContent(100'000));
    // A missing file reads as empty text, while one that is there but unreadable gives no value,
    // so a caller can tell the two apart.
    EXPECT_EQ(ReadFileContent(m_sandbox.Path("missing"), 10), "");
    for (const std::string& unreadable : unreadables) {
        SCOPED_TRACE(unreadable);
        EXPECT_EQ(ReadFileContent(m_sandbox.Path(unreadable), 10), std::nullopt);
    }
    EXPECT_EQ(ReadFileContent(m_sandbox.Path("data"), 99'999), std::nullopt) << "over the limit";
}

#ifndef _WIN32
// The settings file's replacements: Windows keeps the settings in the registry.

TEST_F(FileOpsTest, ReplaceFileContentSwapsTheWholeFileAndKeepsItsMode)
{
    // Umask 077 would take the group's read bit from a new file, so 0640 survives only if the mode
    // is carried over.
    m_sandbox.WriteFile("app/settings", "old", 0640);
    const std::string path = m_sandbox.Path("app/settings");
    struct stat before = {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    EXPECT_TRUE(ReplaceFileContent(path, BinaryContent(70'000)));

    EXPECT_EQ(test::CSandbox::ReadFile(path), BinaryContent(70'000));
    EXPECT_EQ(ModeOf(path), 0640) << "an existing file keeps its mode";
    struct stat after = {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // The old file still exists while its replacement is being written, so the two cannot share an
    // inode number.
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place instead of renamed into place";
    EXPECT_EQ(NamesIn(m_sandbox.Path("app")), std::vector<std::string>{"settings"});
}

TEST_F(FileOpsTest, ReplaceFileContentGivesANewFileTheModeOfTheUmask)
{
    m_sandbox.MakeFolder("app");
    EXPECT_TRUE(ReplaceFileContent(m_sandbox.Path("app/strict"), "x"));
    // A new file gets 0666 less the umask: 0600 under 077 and 0664 under 002. The fixture's
    // destructor undoes this change.
    umask(002);
    EXPECT_TRUE(ReplaceFileContent(m_sandbox.Path("app/shared"), "x"));
    EXPECT_EQ(ModeOf(m_sandbox.Path("app/strict")), 0600);
    EXPECT_EQ(ModeOf(m_sandbox.Path("app/shared")), 0664);
}

TEST_F(FileOpsTest, ReplaceFileContentWritesThroughASymbolicLink)
{
    m_sandbox.WriteFile("dotfiles/settings", "old", 0600);
    m_sandbox.MakeFolder("app");
    const std::string link = m_sandbox.Path("app/settings");
    // The link's target is relative to the folder app, so it must be resolved from there and not
    // from the working directory.
    ASSERT_EQ(symlink("../dotfiles/settings", link.c_str()), 0);

    EXPECT_TRUE(ReplaceFileContent(link, "new"));

    // A rename onto the link itself would turn it into a plain file and leave the linked settings
    // old.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test::CSandbox::ReadFile(m_sandbox.Path("dotfiles/settings")), "new");
    EXPECT_EQ(ModeOf(m_sandbox.Path("dotfiles/settings")), 0600);
}

TEST_F(FileOpsTest, TemporaryFilesAreTheUsersAloneWhileTheyExist)
{
    // A wide umask: whatever a temporary file lets others do would show.
    umask(0);
    // None of the three files gives others any bits, so a bit found below can only come from how a
    // temporary file was made.
    m_sandbox.WriteFile("app/settings", "old", 0600);
    // A full MiB makes each write last long enough for the polling parent to catch its temporary
    // file.
    m_sandbox.WriteFile("app/launcher", BinaryContent(1 << 20), 0750);
    m_sandbox.WriteFile("app/ovt.exe", "old", 0750);
    // The writer never ends by itself: it writes until the test has seen its temporary files.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child must not leave this loop, or it would go on running the tests as a second
        // process.
        for (;;) {
            ReplaceFileContent(m_sandbox.Path("app/settings"), BinaryContent(1 << 20));
            CopyFileReplace(m_sandbox.Path("app/launcher"), m_sandbox.Path("app/ovt.exe"));
        }
    }
    std::set<std::string> seen;
    test::WaitUntil([&] {
        for (const std::string& name : NamesIn(m_sandbox.Path("app"))) {
            const int mode = ModeOf(m_sandbox.Path("app/" + name));
            // Finished files are skipped, and so is a temporary file that was renamed between
            // listing the folder and examining it.
            if (name.front() != '.' || mode < 0)
                continue;
            // Cuts off the random ending, so .settings.a1B2c3 counts as .settings however many
            // such files appear.
            seen.insert(name.substr(0, name.rfind('.')));
            EXPECT_EQ(mode & 0007, 0) << name << " is open to others: " << std::oct << mode;
        }
        return seen.size() == 2;
    });
    // The kill may strike in the middle of a write and leave a temporary file. Waiting for the
    // child makes sure no more appear during the clean-up below.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(seen, (std::set<std::string>{".ovt.exe", ".settings"})) << "a temporary file was never seen";

    RemoveTemporaryCopies(m_sandbox.Path("app/settings"));
    RemoveTemporaryCopies(m_sandbox.Path("app/ovt.exe"));
    // Also shows that RemoveTemporaryCopies recognises the names that both helpers really give
    // their temporary files.
    EXPECT_EQ(NamesIn(m_sandbox.Path("app")), (std::vector<std::string>{"launcher", "ovt.exe", "settings"}));
}

TEST_F(FileOpsTest, FailedReplaceFileContentLeavesNoTemporaryFile)
{
    m_sandbox.MakeFolder("app/folder");
    // The first target is a folder and the second lies in a missing one; neither attempt may leave
    // anything behind.
    EXPECT_FALSE(ReplaceFileContent(m_sandbox.Path("app/folder"), "x"));
    EXPECT_FALSE(ReplaceFileContent(m_sandbox.Path("gone/file"), "x"));
    EXPECT_EQ(NamesIn(m_sandbox.Path("app")), std::vector<std::string>{"folder"});
    EXPECT_TRUE(NamesIn(m_sandbox.Path("app/folder")).empty());
}
#endif

} // namespace
} // namespace ovt::platform
