#include "agent/app/LogFile.h"

#include <filesystem>
#include <regex>
#include <string>
#include <sys/stat.h>

#include <QLoggingCategory>

#include <gtest/gtest.h>

#include "agent/qt/LogFileHandler.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"

namespace fs = std::filesystem;

namespace ovt {
namespace {

Q_LOGGING_CATEGORY(lcLogTest, "ovt.logtest")

class LogFileTest : public testing::Test
{
protected:
    std::string Content(const std::string& path) const { return test::CSandbox::ReadFile(path).value_or("<missing>"); }

    test::CSandbox m_sandbox;
};

TEST_F(LogFileTest, FolderAndFileAreForTheUserOnly)
{
    const std::string path = m_sandbox.Path("state/Orvanta/OVTHotlist.log");
    CLogFile log(path);
    log.Write("line");
    struct stat status = {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(m_sandbox.Path("state/Orvanta").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST_F(LogFileTest, ALinkOrFolderInThePlaceOfTheFileIsNotWritten)
{
    fs::create_symlink(m_sandbox.Path("elsewhere.txt"), m_sandbox.Path("linked.log"));
    CLogFile linked(m_sandbox.Path("linked.log"));
    linked.Write("line");
    EXPECT_FALSE(fs::exists(m_sandbox.Path("elsewhere.txt")));

    m_sandbox.MakeFolder("folder.log");
    CLogFile folder(m_sandbox.Path("folder.log"));
    folder.Write("line");
    EXPECT_TRUE(fs::is_directory(m_sandbox.Path("folder.log")));
}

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
    for (const auto& c : cases) {
        test::CScopedEnvironment environment;
        if (c.stateHome)
            environment.Set("XDG_STATE_HOME", c.stateHome);
        else
            environment.Remove("XDG_STATE_HOME");
        EXPECT_EQ(CLogFile::DefaultPath(), c.expected) << (c.stateHome ? c.stateHome : "(unset)");
    }
}

// The handler that was there before still gets every message, as it was before.
std::vector<std::string> g_passedOn;
void NoteMessage(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    g_passedOn.push_back(std::string(context.category ? context.category : "") + "|" + message.toStdString());
}

TEST_F(LogFileTest, HandlerWritesTimestampedLinesOfEnabledCategoriesAndPassesThemOn)
{
    const std::string path = m_sandbox.Path("OVTHotlist.log");
    CLogFile log(path);
    g_passedOn.clear();
    const QtMessageHandler before = qInstallMessageHandler(NoteMessage);
    QLoggingCategory::setFilterRules("ovt.logtest.debug=false");
    InstallLogFileHandler(log);
    qCWarning(lcLogTest) << "update run ends:" << 42;
    qCDebug(lcLogTest) << "filtered out";
    qCInfo(lcLogTest).noquote() << "second";
    RemoveLogFileHandler();
    qCWarning(lcLogTest) << "after removal";
    QLoggingCategory::setFilterRules({});
    qInstallMessageHandler(before);

    const std::string content = Content(path);
    const std::regex expected(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\S* warning ovt\.logtest: update run ends: 42
\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\S* info ovt\.logtest: second
)");
    EXPECT_TRUE(std::regex_match(content, expected)) << content;
    EXPECT_EQ(g_passedOn, (std::vector<std::string>{"ovt.logtest|update run ends: 42", "ovt.logtest|second",
                                                    "ovt.logtest|after removal"}));
}

} // namespace
} // namespace ovt
