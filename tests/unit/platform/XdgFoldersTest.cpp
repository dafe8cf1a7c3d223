/*
 * Checks how the user's configuration, data, state and cache folders and the list of configuration
 * folders follow from environment variables. Each test walks a table, and each case makes a scoped
 * environment of its own and then sets or removes the variables its result depends on, so no case
 * relies on the shell or on an earlier case. Where HOME is of no use, the expected path comes from
 * the password database through DatabaseHome.
 */
#include "platform/XdgFolders.h"

#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ScopedEnvironment.h"

namespace ovt::platform {
namespace {

/** The home folder of the password database, where HOME gives none. */
std::string DatabaseHome()
{
    // getpwuid answers with a pointer into storage that a later call may overwrite, so the folder
    // is copied into a string at once. A user without an entry gives an empty text.
    const passwd* user = getpwuid(geteuid());
    return user && user->pw_dir ? user->pw_dir : "";
}

TEST(XdgFolders, UserFolderIsItsVariableWhenAbsoluteElseTheDefaultBelowHome)
{
    struct
    {
        const char* description;
        const char* variable; ///< null: unset
        const char* home;     ///< null: unset
        std::string expected;
    } const cases[] = {
        {"absolute variable", "/var/config", "/home/u", "/var/config/Orvanta/x.conf"},
        {"unset variable", nullptr, "/home/u", "/home/u/.config/Orvanta/x.conf"},
        {"empty variable", "", "/home/u", "/home/u/.config/Orvanta/x.conf"},
        {"relative variable", "config", "/home/u", "/home/u/.config/Orvanta/x.conf"},
        {"no HOME", nullptr, nullptr, DatabaseHome() + "/.config/Orvanta/x.conf"},
        {"relative HOME", nullptr, "home/u", DatabaseHome() + "/.config/Orvanta/x.conf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        test::CScopedEnvironment environment;
        // Null removes the variable while "" sets it to nothing; both have to lead to the default,
        // but through different states of the environment.
        c.variable ? environment.Set("XDG_CONFIG_HOME", c.variable) : environment.Remove("XDG_CONFIG_HOME");
        c.home ? environment.Set("HOME", c.home) : environment.Remove("HOME");
        EXPECT_EQ(XdgUserPath(EXdgUserFolder::ConfigHome, "Orvanta/x.conf"), c.expected);
    }
}

TEST(XdgFolders, EachUserFolderHasItsVariableAndDefault)
{
    struct
    {
        EXdgUserFolder folder;
        const char* variable;
        const char* defaultBelowHome;
    } const cases[] = {
        {EXdgUserFolder::ConfigHome, "XDG_CONFIG_HOME", "/home/u/.config"},
        {EXdgUserFolder::DataHome, "XDG_DATA_HOME", "/home/u/.local/share"},
        {EXdgUserFolder::StateHome, "XDG_STATE_HOME", "/home/u/.local/state"},
        {EXdgUserFolder::CacheHome, "XDG_CACHE_HOME", "/home/u/.cache"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        test::CScopedEnvironment environment;
        environment.Set("HOME", "/home/u");
        environment.Set(c.variable, "/elsewhere");
        EXPECT_EQ(XdgUserPath(c.folder), "/elsewhere");
        // HOME stays set from above, so removing the one variable is the whole difference between
        // the two answers.
        environment.Remove(c.variable);
        EXPECT_EQ(XdgUserPath(c.folder), c.defaultBelowHome);
    }
}

// Entries that are empty or relative drop out: "/a::relative:/b:" leaves /a and /b. The fallback
// is for a list with no absolute entry left, not just for an unset variable.
TEST(XdgFolders, ConfigDirsAreTheAbsoluteEntriesInOrderElseEtcXdg)
{
    struct
    {
        const char* value; ///< null: unset
        std::vector<std::string> expected;
    } const cases[] = {
        {"/a:/b/c", {"/a", "/b/c"}}, {"/a::relative:/b:", {"/a", "/b"}}, {"", {"/etc/xdg"}}, {"relative", {"/etc/xdg"}},
        {nullptr, {"/etc/xdg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        test::CScopedEnvironment environment;
        c.value ? environment.Set("XDG_CONFIG_DIRS", c.value) : environment.Remove("XDG_CONFIG_DIRS");
        EXPECT_EQ(XdgConfigDirs(), c.expected);
    }
}

} // namespace
} // namespace ovt::platform
