// The runtime folder that holds the named events and mutexes on Linux, and where the objects'
// files go in it.
#include "platform/RuntimeFolder.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/NamedObjects.h"
#include "tests/support/Sandbox.h"

namespace ovt::platform {
namespace {

using testing::HasSubstr;

// Each test gets a runtime folder of its own.
class RuntimeFolderTest : public testing::Test
{
protected:
    test::CSandbox m_sandbox;
};

TEST_F(RuntimeFolderTest, IsMadeForItsOwnerOnly)
{
    std::string folder, error;
    ASSERT_TRUE(GetRuntimeFolder(folder, &error)) << error;
    EXPECT_EQ(folder, m_sandbox.RuntimeDir() + "/orvanta");
    struct stat info
    {
    };
    // lstat does not follow links, so a symbolic link at this path would fail the S_ISDIR check
    // below instead of passing for its target.
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask keeps the set-id and sticky bits too, so the mode has to be exactly 0700 with none
    // of them set.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());

    // The second call meets the folder that the first one made and has to accept it. It also
    // passes no error string, which is optional.
    std::string again;
    EXPECT_TRUE(GetRuntimeFolder(again));
    EXPECT_EQ(again, folder);

    // Both objects take the same name. Their files differ in the ending, so an event and a mutex
    // can share a name.
    auto event = CEvent::Create("Placed");
    auto mutex = CMutex::Create("Placed");
    ASSERT_NE(event, nullptr);
    ASSERT_NE(mutex, nullptr);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/Placed.event"));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/Placed.lock"));
}

std::string HostName()
{
    // The zeroed array is one byte longer than the size passed, so the name ends in a zero even
    // where gethostname cuts a long one without adding it.
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

void SetOrUnset(const char* name, const std::optional<std::string>& value)
{
    // No value removes the variable, while an empty string sets it to nothing; the table below
    // holds both as separate cases.
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

// /tmp/orvanta-<uid> could be made first by any other user; the user's own cache folder cannot.
TEST_F(RuntimeFolderTest, WithoutXdgRuntimeDirIsInTheUsersOwnCacheFolder)
{
    // Only elsewhere itself is made here, so the "cache folder missing" case also needs
    // GetRuntimeFolder to make the cache folder in it.
    m_sandbox.MakeFolder("elsewhere");
    struct SCase
    {
        const char* name;
        std::optional<std::string> runtimeDir;
        std::optional<std::string> cacheHome;
        std::string expectedCache; ///< in the sandbox
    };
    const SCase cases[] = {
        {"unset", std::nullopt, m_sandbox.Path("home/.cache"), "home/.cache"},
        {"empty", "", m_sandbox.Path("home/.cache"), "home/.cache"},
        {"cache folder missing", std::nullopt, m_sandbox.Path("elsewhere/cache"), "elsewhere/cache"},
        {"no XDG_CACHE_HOME", std::nullopt, std::nullopt, "home/.cache"},
        {"relative XDG_CACHE_HOME", std::nullopt, "relative/cache", "home/.cache"},
    };
    // Four of the five rounds expect the same folder, so the later ones also cover accepting a
    // folder that exists already.
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.name);
        SetOrUnset("XDG_RUNTIME_DIR", test.runtimeDir); // the sandbox puts both back
        SetOrUnset("XDG_CACHE_HOME", test.cacheHome);

        std::string folder, error;
        ASSERT_TRUE(GetRuntimeFolder(folder, &error)) << error;
        EXPECT_EQ(folder, m_sandbox.Path(test.expectedCache) + "/orvanta-" + HostName());
        struct stat info
        {
        };
        ASSERT_EQ(lstat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        EXPECT_EQ(info.st_uid, geteuid());
        EXPECT_NE(CEvent::Create("InCache"), nullptr);
    }
}

struct SUnusableFolderCase
{
    const char* name;
    // A plain function pointer takes only lambdas without captures, so the sandbox is handed in as
    // an argument.
    void (*prepare)(const test::CSandbox& sandbox);
    const char* reason;
    bool bNeedsRoot = false; ///< only root can give a folder to another user
};

class UnusableRuntimeFolder : public RuntimeFolderTest, public testing::WithParamInterface<SUnusableFolderCase>
{
};

TEST_P(UnusableRuntimeFolder, IsRefusedWithAReason)
{
    const SUnusableFolderCase& test = GetParam();
    // The skip has to come before prepare, whose chown to another user fails without root.
    if (test.bNeedsRoot && geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    test.prepare(m_sandbox);

    std::string folder, error;
    EXPECT_FALSE(GetRuntimeFolder(folder, &error));
    EXPECT_THAT(error, HasSubstr(m_sandbox.RuntimeDir() + "/orvanta"));
    EXPECT_THAT(error, HasSubstr(test.reason));

    std::string eventError, mutexError;
    EXPECT_EQ(CEvent::Create("Refused", &eventError), nullptr);
    EXPECT_EQ(CMutex::Create("Refused", &mutexError), nullptr);
    // The objects must pass the folder's message on word for word, so the caller of Create learns
    // the real reason.
    EXPECT_EQ(eventError, error);
    EXPECT_EQ(mutexError, error);
    // This matters for the symbolic link case: an event made through the link would leave its file
    // in the link's target.
    EXPECT_FALSE(std::filesystem::exists(m_sandbox.RuntimeDir() + "/elsewhere/Refused.event"));
}

// The last argument turns each case's name into part of the test's name, so the names must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    RuntimeFolder, UnusableRuntimeFolder,
    testing::Values(
        SUnusableFolderCase{"OpenToOthers", [](const test::CSandbox& s) { s.MakeFolder("run/orvanta", 0755); },
                            "is open to other users (mode 0755)"},
        SUnusableFolderCase{"OpenToTheGroup", [](const test::CSandbox& s) { s.MakeFolder("run/orvanta", 0710); },
                            "is open to other users (mode 0710)"},
        SUnusableFolderCase{"SymbolicLink",
                            [](const test::CSandbox& s) {
                                // The target has a mode and an owner that would be accepted, which
                                // leaves the link as the only reason to refuse.
                                s.MakeFolder("run/elsewhere", 0700);
                                std::filesystem::create_directory_symlink(s.Path("run/elsewhere"),
                                                                          s.Path("run/orvanta"));
                            },
                            "is a symbolic link"},
        SUnusableFolderCase{"NotAFolder", [](const test::CSandbox& s) { s.WriteFile("run/orvanta", "", 0600); },
                            "is not a folder"},
        SUnusableFolderCase{"OwnedByAnotherUser",
                            [](const test::CSandbox& s) {
                                s.MakeFolder("run/orvanta", 0700);
                                ASSERT_EQ(chown(s.Path("run/orvanta").c_str(), 65534, 65534), 0);
                            },
                            "belongs to another user (uid 65534)", true},
        SUnusableFolderCase{"ParentMissing",
                            [](const test::CSandbox& s) { std::filesystem::remove_all(s.RuntimeDir()); },
                            "Cannot create the runtime folder"}),
    [](const testing::TestParamInfo<SUnusableFolderCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace ovt::platform
