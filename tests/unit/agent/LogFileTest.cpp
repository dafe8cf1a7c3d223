/*
 * Checks CLogFile on real files in a sandbox: missing folders are made, access is limited to the
 * user, and a link or folder at the log's path is left alone. The default path is compared with
 * what the environment gives. On Windows access is judged by access lists, elsewhere by mode bits.
 * Outside Windows a last test sends Qt messages through the installed handler and compares both
 * the file and the messages passed on.
 */
#include "agent/app/LogFile.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <set>
#else
#include <regex>
#include <sys/stat.h>
#include <vector>

#include <QLoggingCategory>
#endif

#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/win32/OwnerOnlySecurity.h"
#include "tests/support/win32/AccessList.h"
#else
#include "agent/qt/LogFileHandler.h"
#endif
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"

namespace fs = std::filesystem;

namespace ovt {
namespace {

#ifndef _WIN32
// The mask drops the file type bits, so a regular file with mode 0100600 gives 0600. A failed stat
// gives 0, which matches none of the expected modes, so a missing file fails the comparison.
unsigned ModeOf(const std::string& path)
{
    struct stat status = {};
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 0777 : 0;
}
#endif

class LogFileTest : public testing::Test
{
protected:
    test::CSandbox m_sandbox;
};

TEST_F(LogFileTest, MissingFoldersAreMadeAndOnlyTheUserMayOpenTheFile)
{
    const std::string folder = m_sandbox.Path("state/Orvanta");
    const std::string path = folder + "/OVTHotlist.log";
    {
        // The inner scope ends the log before the file is read back and its access is judged.
        CLogFile log(path);
        log.Write("line");
    }

    EXPECT_EQ(test::CSandbox::ReadFile(path), "line\n");
#ifdef _WIN32
    // The system's own account may open every file anyway.
    const std::set<std::string> allowed{platform::CurrentUserSid(), "S-1-5-18"};
    // One entry for another account is enough to fail, and the message names it.
    for (const std::string& grantee : test::GranteesOf(path))
        EXPECT_TRUE(allowed.contains(grantee)) << grantee << " may open the log file";
    for (const std::string& grantee : test::GranteesOf(folder))
        EXPECT_TRUE(allowed.contains(grantee)) << grantee << " may open the log folder";
#else
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(folder), 0700u);
#endif
}

TEST_F(LogFileTest, ALinkOrFolderInThePlaceOfTheFileIsNotWritten)
{
    m_sandbox.MakeFolder("folder.log");
    CLogFile folder(m_sandbox.Path("folder.log"));
    folder.Write("line");
    EXPECT_TRUE(fs::is_directory(m_sandbox.Path("folder.log")));

    // The link points to a file that does not exist. A write that followed the link would create
    // it, so its absence below shows that nothing went through.
    ASSERT_TRUE(m_sandbox.MakeLink("linked.log", m_sandbox.Path("elsewhere.txt")));
    CLogFile linked(m_sandbox.Path("linked.log"));
    linked.Write("line");
    EXPECT_FALSE(fs::exists(m_sandbox.Path("elsewhere.txt")));
}

#ifdef _WIN32
TEST_F(LogFileTest, DefaultPathIsInTheUsersLocalApplicationData)
{
    const char* localAppData = std::getenv("LOCALAPPDATA");
    // Checked first because building a std::string from a null pointer is undefined.
    ASSERT_TRUE(localAppData && *localAppData);
    EXPECT_EQ(CLogFile::DefaultPath(), std::string(localAppData) + "\\Orvanta\\OVTHotlist.log");
}
#else
TEST_F(LogFileTest, DefaultPathFollowsXdgStateHome)
{
    struct
    {
        const char* stateHome; ///< null: unset
        std::string expected;
    } const cases[] = {
        {"/var/state", "/var/state/Orvanta/OVTHotlist.log"},
        {nullptr, m_sandbox.Home() + "/.local/state/Orvanta/OVTHotlist.log"},
        {"", m_sandbox.Home() + "/.local/state/Orvanta/OVTHotlist.log"},
        {"relative/state", m_sandbox.Home() + "/.local/state/Orvanta/OVTHotlist.log"},
    };
    // Only an absolute XDG_STATE_HOME is used. An empty or relative one gives the same path under
    // the home folder as an unset one.
    for (const auto& c : cases) {
        test::CScopedEnvironment environment;
        if (c.stateHome)
            environment.Set("XDG_STATE_HOME", c.stateHome);
        else
            environment.Remove("XDG_STATE_HOME");
        EXPECT_EQ(CLogFile::DefaultPath(), c.expected) << (c.stateHome ? c.stateHome : "(unset)");
    }
}

// The Qt front-end hands Qt's log messages to the file.
Q_LOGGING_CATEGORY(lcLogTest, "ovt.logtest")

// The handler that was there before still gets every message, as it was before.
std::vector<std::string> g_passedOn;
// Qt's handler is a plain function pointer without user data, so the messages go to a global. The
// category may be null, which std::string does not accept.
void NoteMessage(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    g_passedOn.push_back(std::string(context.category ? context.category : "") + "|" + message.toStdString());
}

TEST_F(LogFileTest, HandlerWritesTimestampedLinesOfEnabledCategoriesAndPassesThemOn)
{
    const std::string path = m_sandbox.Path("OVTHotlist.log");
    CLogFile log(path);
    g_passedOn.clear();
    // NoteMessage has to be in place before InstallLogFileHandler, as it plays the handler that
    // was there before. The handler found here is put back last, so later tests are not recorded.
    const QtMessageHandler before = qInstallMessageHandler(NoteMessage);
    QLoggingCategory::setFilterRules("ovt.logtest.debug=false");
    InstallLogFileHandler(log);
    qCWarning(lcLogTest) << "update run ends:" << 42;
    qCDebug(lcLogTest) << "filtered out";
    qCInfo(lcLogTest).noquote() << "second";
    RemoveLogFileHandler();
    // Reaches NoteMessage only: the file ends with two lines while g_passedOn holds three entries.
    qCWarning(lcLogTest) << "after removal";
    QLoggingCategory::setFilterRules({});
    qInstallMessageHandler(before);

    const std::string content = test::CSandbox::ReadFile(path).value_or("<missing>");
    // regex_match has to cover the whole file, so an extra line, such as the filtered debug
    // message, fails. The line breaks inside the raw string are part of the pattern, and \S*
    // leaves room for a time zone suffix.
    const std::regex expected(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\S* warning ovt\.logtest: update run ends: 42
\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\S* info ovt\.logtest: second
)");
    EXPECT_TRUE(std::regex_match(content, expected)) << content;
    EXPECT_EQ(g_passedOn, (std::vector<std::string>{"ovt.logtest|update run ends: 42", "ovt.logtest|second",
                                                    "ovt.logtest|after removal"}));
}
#endif

} // namespace
} // namespace ovt
