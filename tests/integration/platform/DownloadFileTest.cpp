#include "platform/DownloadFile.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"

namespace ovt::platform {
namespace {

namespace fs = std::filesystem;

class DownloadFileTest : public testing::Test
{
protected:
    void SetUp() override { m_sandbox.MakeFolder("downloads"); }

    std::string Folder() const { return m_sandbox.Path("downloads"); }
    std::string PathOf(const std::string& name) const { return Folder() + "/" + name; }
    static std::string Read(const std::string& path) { return test::CSandbox::ReadFile(path).value_or("<none>"); }
    static unsigned ModeOf(const std::string& path)
    {
        struct stat status = {};
        return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    }
    static bool Write(CDownloadFile& file, const std::string& content)
    {
        return file.Write(content.data(), content.size());
    }
    /** A script that appends label to the mark file when it runs. */
    std::string Marker(const std::string& label) const
    {
        return "#!/bin/sh\necho " + label + " >> '" + m_sandbox.Path("mark") + "'\n";
    }

    test::CSandbox m_sandbox;
};

TEST_F(DownloadFileTest, ReplacesWhatStoodThereWithAPrivateFileAndNeverWritesThroughALink)
{
    m_sandbox.WriteFile("victim", "precious");
    fs::create_symlink(m_sandbox.Path("victim"), PathOf("021001-update.exe"));
    m_sandbox.WriteFile("downloads/020813-update.exe", "old download", 0700);

    for (const std::string name : {"021001-update.exe", "020813-update.exe"}) {
        SCOPED_TRACE(name);
        CDownloadFile file;
        ASSERT_TRUE(file.Create(Folder(), name));
        ASSERT_TRUE(Write(file, "server bytes"));
        EXPECT_FALSE(fs::is_symlink(PathOf(name)));
        EXPECT_EQ(Read(PathOf(name)), "server bytes");
        // A new file, not yet executable, even where an executable one stood before.
        EXPECT_EQ(ModeOf(PathOf(name)), 0600u);
    }
    EXPECT_EQ(Read(m_sandbox.Path("victim")), "precious");
}

TEST_F(DownloadFileTest, FolderThatIsALinkIsRefused)
{
    fs::create_directory_symlink(m_sandbox.Path("downloads"), m_sandbox.Path("linked"));
    CDownloadFile file;
    EXPECT_FALSE(file.Create(m_sandbox.Path("linked"), "021001-update.exe"));
    EXPECT_FALSE(fs::exists(PathOf("021001-update.exe")));
}

TEST_F(DownloadFileTest, RunsTheBytesItWroteEvenWhenTheNameIsSwappedBeforeTheStart)
{
    CDownloadFile file;
    ASSERT_TRUE(file.Create(Folder(), "021001-update.exe"));
    ASSERT_TRUE(Write(file, Marker("checked")));
    ASSERT_TRUE(file.PrepareToRun());
    EXPECT_EQ(ModeOf(PathOf("021001-update.exe")), 0700u);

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

TEST_F(DownloadFileTest, RemoveDeletesTheFileAndCanRunTwice)
{
    CDownloadFile file;
    ASSERT_TRUE(file.Create(Folder(), "021001-update.exe"));
    ASSERT_TRUE(Write(file, "partial"));
    file.Remove();
    file.Remove();
    EXPECT_FALSE(fs::exists(PathOf("021001-update.exe")));
    // The folder goes at once, while the file object still lives.
    EXPECT_TRUE(fs::remove(Folder()));
}

} // namespace
} // namespace ovt::platform
