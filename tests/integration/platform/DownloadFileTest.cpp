#include "platform/DownloadFile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/win32/OwnerOnlySecurity.h"
#include "platform/win32/WinApi.h"
#include "tests/support/win32/AccessList.h"
#endif
#include "tests/support/AnotherUser.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"

namespace ovt::platform {
namespace {

namespace fs = std::filesystem;

const std::string kProbe = OVT_PROBE_CHILD;

#ifdef _WIN32
constexpr const char* kSeparator = "\\";
#else
constexpr const char* kSeparator = "/";
#endif

class DownloadFileTest : public testing::Test
{
protected:
    void SetUp() override { m_sandbox.MakeFolder("downloads"); }

    std::string Folder() const { return m_sandbox.Path("downloads"); }
    /** Where the file of that name lies, joined as the rest of the program joins paths. */
    std::string PathOf(const std::string& name) const { return Folder() + kSeparator + name; }
    static bool Write(CDownloadFile& file, const std::string& content)
    {
        return file.Write(content.data(), content.size());
    }
    /** The probe program's bytes (tests/helpers/ProbeChild.cpp), to be written as a download. */
    static std::string ProbeProgram() { return test::CSandbox::ReadFile(kProbe).value_or(""); }

#ifdef _WIN32
    /** The file's bytes, read as the system's program loader reads: sharing every access, as our
     *  handle, which may delete the file, asks of every other. */
    static std::string Read(const std::string& path)
    {
        const HANDLE file =
            CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return "<none>";
        std::string content(1 << 20, '\0');
        DWORD got = 0;
        const bool bRead = ReadFile(file, content.data(), static_cast<DWORD>(content.size()), &got, nullptr);
        CloseHandle(file);
        content.resize(got);
        return bRead ? content : "<unreadable>";
    }

    /** What someone else who may write the folder can do to the file while we hold it. */
    static void ExpectNobodyElseCanChange(const std::string& path)
    {
        const HANDLE writer =
            CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "opened for writing";
        CloseHandle(writer);
        EXPECT_FALSE(DeleteFileA(path.c_str())) << "deleted";
        EXPECT_FALSE(MoveFileExA(path.c_str(), (path + ".moved").c_str(), 0)) << "renamed";
        const std::string other = path + ".other";
        std::ofstream(other, std::ios::binary) << "someone else's program";
        EXPECT_FALSE(MoveFileExA(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) << "replaced";
        DeleteFileA(other.c_str());
    }
#else
    static std::string Read(const std::string& path)
    {
        return test::CSandbox::ReadFile(path).value_or("<none>");
    }
    static unsigned ModeOf(const std::string& path)
    {
        struct stat status = {};
        return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    }
    /** A script that appends label to the mark file when it runs. */
    std::string Marker(const std::string& label) const
    {
        return "#!/bin/sh\necho " + label + " >> '" + m_sandbox.Path("mark") + "'\n";
    }
#endif

    test::CSandbox m_sandbox;
    test::CScopedEnvironment m_environment;
};

TEST_F(DownloadFileTest, ReplacesWhatStoodThereWithANewPrivateFileAndNeverWritesThroughALink)
{
    m_sandbox.WriteFile("victim", "precious");
    ASSERT_TRUE(m_sandbox.MakeLink("downloads/021001-update.exe", m_sandbox.Path("victim")));
    m_sandbox.WriteFile("downloads/020813-update.exe", "old download", 0700);

    for (const std::string name : {"021001-update.exe", "020813-update.exe"}) {
        SCOPED_TRACE(name);
        CDownloadFile file;
        ASSERT_TRUE(file.Create(Folder(), name));
        ASSERT_TRUE(Write(file, "server bytes"));
        EXPECT_EQ(file.Path(), PathOf(name));
        EXPECT_FALSE(fs::is_symlink(PathOf(name)));
        EXPECT_EQ(Read(PathOf(name)), "server bytes");
#ifndef _WIN32
        // A new file, not yet executable, even where an executable one stood before.
        EXPECT_EQ(ModeOf(PathOf(name)), 0600u);
#endif
    }
    EXPECT_EQ(Read(m_sandbox.Path("victim")), "precious");

    CDownloadFile withSlash;
    EXPECT_TRUE(withSlash.Create(Folder() + "/", "021001-update.exe"));
    EXPECT_EQ(withSlash.Path(), Folder() + "/021001-update.exe");
}

TEST_F(DownloadFileTest, FolderThatIsMissingOrALinkIsRefused)
{
    CDownloadFile file;
    EXPECT_FALSE(file.Create(m_sandbox.Path("missing"), "021001-update.exe"));
    EXPECT_NE(file.LastError(), 0);
    EXPECT_FALSE(file.LastErrorText().empty());

    ASSERT_TRUE(m_sandbox.MakeLink("linked", Folder(), true));
    // The program names its download folder with a separator at the end.
    for (const std::string& linked : {m_sandbox.Path("linked"), m_sandbox.Path("linked") + kSeparator}) {
        SCOPED_TRACE(linked);
        EXPECT_FALSE(file.Create(linked, "021001-update.exe"));
        EXPECT_NE(file.LastError(), 0);
        EXPECT_TRUE(fs::is_empty(Folder()));
    }
}

TEST_F(DownloadFileTest, MakesTheFolderForTheUserAloneAndLeavesOneThatIsThere)
{
    const std::string folder = m_sandbox.Path("new");
#ifndef _WIN32
    // No mask takes anything away: only the mode asked for counts.
    const mode_t oldMask = umask(0);
#endif
    const bool bMade = CDownloadFile::MakeFolder(folder);
#ifndef _WIN32
    umask(oldMask);
#endif

    ASSERT_TRUE(bMade);
#ifdef _WIN32
    // The user alone; Wine shows the system (S-1-5-18) besides the owner of any file.
    const std::set<std::string> grantees = test::GranteesOf(folder);
    const std::set<std::string> userAndSystem{CurrentUserSid(), "S-1-5-18"};
    EXPECT_TRUE(grantees.contains(CurrentUserSid()));
    EXPECT_TRUE(std::includes(userAndSystem.begin(), userAndSystem.end(), grantees.begin(), grantees.end()));
#else
    EXPECT_EQ(ModeOf(folder), 0700u);
#endif
    EXPECT_FALSE(CDownloadFile::MakeFolder(folder)) << "made again";
    EXPECT_FALSE(CDownloadFile::MakeFolder(m_sandbox.Path("missing/new"))) << "made without its parent";
    CDownloadFile file;
    EXPECT_TRUE(file.Create(folder, "021001-update.exe")) << file.LastErrorText();
}

TEST_F(DownloadFileTest, FolderOfAnotherUserIsRefused)
{
    std::string whyNot;
    const std::string folder = test::AnotherUsersDownloadFolder(m_sandbox, whyNot);
    if (folder.empty())
        GTEST_SKIP() << whyNot;

    CDownloadFile file;
    EXPECT_FALSE(file.Create(folder, "021001-update.exe"));

    EXPECT_NE(file.LastError(), 0);
    EXPECT_NE(file.LastErrorText().find("belongs to another user"), std::string::npos) << file.LastErrorText();
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(DownloadFileTest, RunsTheFileItWroteUnderItsPathAndWaitsForIt)
{
    const std::string program = ProbeProgram();
    ASSERT_FALSE(program.empty());
    m_environment.Set("OVT_PROBE_REPORT", m_sandbox.Path("report.txt"));
    m_environment.Set("OVT_PROBE_SLEEP_MS", "300");
    m_environment.Set("OVT_PROBE_EXIT", "42");
    CDownloadFile file;
    ASSERT_TRUE(file.Create(Folder(), "021001-update.exe"));
    ASSERT_TRUE(Write(file, program));

    ASSERT_TRUE(file.PrepareToRun());
#ifndef _WIN32
    EXPECT_EQ(ModeOf(file.Path()), 0700u);
#endif
    const std::optional<SProgramEnd> end = file.RunAndWait();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->nExitCode, 42u);

    // Waited for: the report is there as soon as the run returns. (On Windows the program gets its
    // path in the system's own form.)
    const std::string report = Read(m_sandbox.Path("report.txt"));
    const std::string name = fs::path(file.Path()).make_preferred().string();
    EXPECT_NE(report.find("argv 0 " + name + "\n"), std::string::npos) << report;
    file.Remove();
    EXPECT_TRUE(fs::is_empty(Folder()));
}

TEST_F(DownloadFileTest, FileNotPreparedToRunDoesNotRun)
{
    m_environment.Set("OVT_PROBE_REPORT", m_sandbox.Path("report.txt"));
    CDownloadFile file;
    ASSERT_TRUE(file.Create(Folder(), "021001-update.exe"));
    ASSERT_TRUE(Write(file, ProbeProgram()));

    EXPECT_FALSE(file.RunAndWait()) << "started while open for writing";
    EXPECT_FALSE(fs::exists(m_sandbox.Path("report.txt")));
}

// Between its check and its start the file must stay the one that was checked. The systems keep it
// so in their own ways: Linux runs the file through the descriptor that wrote it, whatever its name
// leads to by then; Windows lets nobody else change, rename or replace it while it is held.
#ifdef _WIN32
TEST_F(DownloadFileTest, NobodyElseCanChangeTheFileWhileItIsWrittenCheckedAndRun)
{
    CDownloadFile file;
    ASSERT_TRUE(file.Create(Folder(), "021001-update.exe"));
    ASSERT_TRUE(Write(file, "checked bytes"));
    {
        SCOPED_TRACE("while written");
        ExpectNobodyElseCanChange(file.Path());
    }
    ASSERT_TRUE(file.PrepareToRun());
    {
        SCOPED_TRACE("prepared to run");
        ExpectNobodyElseCanChange(file.Path());
    }
    EXPECT_EQ(Read(file.Path()), "checked bytes");
}
#else
TEST_F(DownloadFileTest, RunsTheBytesItWroteEvenWhenTheNameIsSwappedBeforeTheStart)
{
    CDownloadFile file;
    ASSERT_TRUE(file.Create(Folder(), "021001-update.exe"));
    ASSERT_TRUE(Write(file, Marker("checked")));
    ASSERT_TRUE(file.PrepareToRun());

    // Someone who may write the folder puts another program under the name.
    m_sandbox.WriteFile("downloads/swapped", Marker("swapped"), 0755);
    fs::rename(PathOf("swapped"), PathOf("021001-update.exe"));

    EXPECT_EQ(file.Path(), PathOf("021001-update.exe"));
    ASSERT_TRUE(file.RunAndWait());
    EXPECT_EQ(Read(m_sandbox.Path("mark")), "checked\n");

    // Removing leaves alone what is no longer our file.
    file.Remove();
    EXPECT_EQ(Read(PathOf("021001-update.exe")), Marker("swapped"));
}
#endif

TEST_F(DownloadFileTest, ReadsBackWhatItWroteUpToALimit)
{
    CDownloadFile file;
    ASSERT_TRUE(file.Create(Folder(), "021001-update.exe"));
    const std::string content = std::string(100000, 'a') + "end";
    ASSERT_TRUE(Write(file, content));

    std::string readBack = "old";
    EXPECT_EQ(file.ReadBack(readBack, content.size()), CDownloadFile::EReadBack::Read);
    EXPECT_EQ(readBack, content);
    ASSERT_TRUE(file.PrepareToRun());
    EXPECT_EQ(file.ReadBack(readBack, content.size()), CDownloadFile::EReadBack::Read) << "after the reopening";
    EXPECT_EQ(readBack, content);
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
        EXPECT_FALSE(fs::exists(PathOf("021001-update.exe")));
        // The folder goes at once, while the file object still lives.
        EXPECT_TRUE(fs::remove(Folder()));
        fs::create_directories(Folder());
    }
}

} // namespace
} // namespace ovt::platform
