// A downloaded installer on Windows: made with CREATE_NEW, held by a handle that lets nobody else
// write, rename or delete it from its creation until it has run.
#include "platform/DownloadFile.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/win32/WinApi.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"

namespace ovt::platform {
namespace {

namespace fs = std::filesystem;

// The tests put a CDownloadFile through its life in a sandbox folder: Create, Write, PrepareToRun,
// RunAndWait, Remove. They judge it from outside, opening, renaming or deleting the same path with
// handles and calls of their own while the object still holds the file. PrepareToRun is the
// turning point: before it the file is open for writing and does not run, after it the program can
// start. What must not be possible for others is therefore checked on both sides of that call.
const std::string kProbe = OVT_PROBE_CHILD;

class DownloadFileTest : public testing::Test
{
protected:
    // Create refuses a folder that is missing, so the folder has to stand before a test starts.
    void SetUp() override { m_sandbox.MakeFolder("downloads"); }

    std::string Folder() const { return m_sandbox.Path("downloads"); }
    std::string PathOf(const std::string& name) const { return Folder() + "\\" + name; }
    /** The file's bytes, read as the system's program loader reads: sharing every access, as our
     *  handle, which may delete the file, asks of every other. */
    static std::string Read(const std::string& path)
    {
        const HANDLE file =
            CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // Failures come back as marker text, so a comparison with the expected bytes fails and
        // shows which step went wrong.
        if (file == INVALID_HANDLE_VALUE)
            return "<none>";
        // One read of at most 1 MiB (1 << 20 bytes); a longer file would come back cut off there.
        std::string content(1 << 20, '\0');
        DWORD got = 0;
        const bool bRead = ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &got, nullptr);
        CloseHandle(file);
        content.resize(got);
        return bRead ? content : "<unreadable>";
    }
    static bool Write(CDownloadFile& file, const std::string& content)
    {
        return file.Write(content.data(), content.size());
    }

    /** What someone else who may write the folder can do to the file while we hold it. */
    static void ExpectNobodyElseCanChange(const std::string& path)
    {
        // The writer itself shares every access, so a refusal can only come from what our handle
        // does not share.
        const HANDLE writer =
            CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "opened for writing";
        CloseHandle(writer);
        EXPECT_FALSE(DeleteFileA(path.c_str())) << "deleted";
        EXPECT_FALSE(MoveFileExA(path.c_str(), (path + ".moved").c_str(), 0)) << "renamed";
        // The last way in is to put another file over ours by renaming. The planted file is
        // deleted afterwards, so the folder is as before and a test can call this again.
        const std::string other = path + ".other";
        std::ofstream(other, std::ios::binary) << "someone else's program";
        EXPECT_FALSE(MoveFileExA(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) << "replaced";
        DeleteFileA(other.c_str());
    }

    test::CSandbox m_sandbox;
};

TEST_F(DownloadFileTest, ReplacesWhatStoodThereWithANewFileAtItsPath)
{
    // CREATE_NEW fails on a name that exists, so Create has to clear away the old download first.
    m_sandbox.WriteFile("downloads/020813-update.exe", "old download");

    CDownloadFile file;
    ASSERT_TRUE(file.Create(Folder(), "020813-update.exe"));
    ASSERT_TRUE(Write(file, "server bytes"));

    EXPECT_EQ(file.Path(), PathOf("020813-update.exe"));
    EXPECT_EQ(Read(file.Path()), "server bytes");
    CDownloadFile withSlash;
    // A folder that already ends in a slash gets no second separator; without one, Create adds a
    // backslash, as PathOf does.
    EXPECT_TRUE(withSlash.Create(Folder() + "/", "021001-update.exe"));
    EXPECT_EQ(withSlash.Path(), Folder() + "/021001-update.exe");
}

TEST_F(DownloadFileTest, NobodyElseCanChangeTheFileWhileItIsWrittenCheckedAndRun)
{
    CDownloadFile file;
    ASSERT_TRUE(file.Create(Folder(), "021001-update.exe"));
    ASSERT_TRUE(Write(file, "checked bytes"));
    {
        SCOPED_TRACE("while written");
        ExpectNobodyElseCanChange(file.Path());
    }
    // PrepareToRun reopens the file, so the hold is checked again under the new handle.
    ASSERT_TRUE(file.PrepareToRun());
    {
        SCOPED_TRACE("prepared to run");
        ExpectNobodyElseCanChange(file.Path());
    }
    EXPECT_EQ(Read(file.Path()), "checked bytes");
}

TEST_F(DownloadFileTest, RunsTheFileItWrote)
{
    const std::string program = test::CSandbox::ReadFile(kProbe).value_or("");
    // A probe that could not be read would otherwise be written as an empty program and fail only
    // later, at the run.
    ASSERT_FALSE(program.empty());
    test::CScopedEnvironment environment;
    environment.Set("OVT_PROBE_REPORT", m_sandbox.Path("report.txt"));
    environment.Set("OVT_PROBE_SLEEP_MS", "300");
    CDownloadFile file;
    ASSERT_TRUE(file.Create(Folder(), "021001-update.exe"));
    ASSERT_TRUE(Write(file, program));

    ASSERT_TRUE(file.PrepareToRun());
    ASSERT_TRUE(file.RunAndWait());

    // Waited for: the report is there as soon as the run returns.
    const std::string report = Read(m_sandbox.Path("report.txt"));
    // The probe's argument 0 shows that the program ran from the very path that was written.
    EXPECT_NE(report.find("argv 0 " + file.Path() + "\n"), std::string::npos) << report;
    file.Remove();
    EXPECT_TRUE(fs::is_empty(Folder()));
}

TEST_F(DownloadFileTest, AProgramOpenForWritingDoesNotRun)
{
    // PrepareToRun is left out on purpose: the handle still has write access, and Windows does not
    // start a program from a file held that way.
    CDownloadFile file;
    ASSERT_TRUE(file.Create(Folder(), "021001-update.exe"));
    ASSERT_TRUE(Write(file, test::CSandbox::ReadFile(kProbe).value_or("")));

    EXPECT_FALSE(file.RunAndWait()) << "started before PrepareToRun";
}

TEST_F(DownloadFileTest, ReadsBackWhatItWroteUpToALimit)
{
    CDownloadFile file;
    ASSERT_TRUE(file.Create(Folder(), "021001-update.exe"));
    const std::string content = std::string(100000, 'a') + "end";
    ASSERT_TRUE(Write(file, content));

    // The old text shows that ReadBack replaces the string's content and does not append to it.
    std::string readBack = "old";
    EXPECT_EQ(file.ReadBack(readBack, content.size()), CDownloadFile::EReadBack::Read);
    EXPECT_EQ(readBack, content);
    ASSERT_TRUE(file.PrepareToRun());
    EXPECT_EQ(file.ReadBack(readBack, content.size()), CDownloadFile::EReadBack::Read) << "after the reopening";
    EXPECT_EQ(readBack, content);
    // The limit is inclusive: the content has 100003 bytes, so a limit of 100003 reads it all and
    // 100002 gives TooLarge.
    EXPECT_EQ(file.ReadBack(readBack, content.size() - 1), CDownloadFile::EReadBack::TooLarge);
}

TEST_F(DownloadFileTest, RemoveDeletesTheFileInEveryStateAndCanRunTwice)
{
    for (const bool bPrepared : {false, true}) {
        SCOPED_TRACE(bPrepared ? "prepared to run" : "while written");
        CDownloadFile file;
        ASSERT_TRUE(file.Create(Folder(), "021001-update.exe"));
        ASSERT_TRUE(Write(file, "partial"));
        if (bPrepared) {
            ASSERT_TRUE(file.PrepareToRun());
        }
        file.Remove();
        file.Remove();
        // The folder goes at once, while the file object still lives.
        EXPECT_TRUE(fs::remove(Folder()));
        // The next round's Create needs the folder again.
        fs::create_directories(Folder());
    }
}

TEST_F(DownloadFileTest, FolderThatIsMissingOrALinkIsRefused)
{
    CDownloadFile file;
    EXPECT_FALSE(file.Create(m_sandbox.Path("missing"), "021001-update.exe"));
    EXPECT_NE(file.LastError(), 0);
    EXPECT_FALSE(file.LastErrorText().empty());

    // Making a link can need a privilege the test's user lacks. The checks for the missing folder
    // have run by then, so only the link part is skipped.
    if (!CreateSymbolicLinkA(m_sandbox.Path("linked").c_str(), Folder().c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY))
        GTEST_SKIP() << "no symbolic links here";
    EXPECT_FALSE(file.Create(m_sandbox.Path("linked"), "021001-update.exe"));
    // Looks in the folder behind the link: the refused Create must not have left a file there.
    EXPECT_TRUE(fs::is_empty(Folder()));
}

} // namespace
} // namespace ovt::platform
