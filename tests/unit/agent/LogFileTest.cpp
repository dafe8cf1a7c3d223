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
// clang-format off
#include "platform/win32/WinApi.h" // first: the system's other headers need it
#include <aclapi.h>
#include <sddl.h>
// clang-format on
#else
#include "agent/qt/LogFileHandler.h"
#endif
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"

namespace fs = std::filesystem;

namespace ovt {
namespace {

#ifdef _WIN32
/** The accounts the access list of a file or folder lets in, as "S-1-..." texts. */
std::set<std::string> Grantees(const std::string& path)
{
    std::set<std::string> grantees;
    PACL pAccess = nullptr;
    PSECURITY_DESCRIPTOR pDescriptor = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &pAccess,
                              nullptr, &pDescriptor) != ERROR_SUCCESS) {
        ADD_FAILURE() << "no access list for " << path;
        return grantees;
    }
    for (DWORD i = 0; pAccess && i < pAccess->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* pAce = nullptr;
        char* pSid = nullptr;
        if (GetAce(pAccess, i, reinterpret_cast<void**>(&pAce)) && pAce->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
            ConvertSidToStringSidA(&pAce->SidStart, &pSid)) {
            grantees.insert(pSid);
            LocalFree(pSid);
        }
    }
    LocalFree(pDescriptor);
    return grantees;
}

std::string CurrentUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    char buffer[256] = {};
    DWORD size = sizeof buffer;
    char* pSid = nullptr;
    std::string sid;
    if (GetTokenInformation(token, TokenUser, buffer, size, &size) &&
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &pSid)) {
        sid = pSid;
        LocalFree(pSid);
    }
    CloseHandle(token);
    return sid;
}
#else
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
        CLogFile log(path);
        log.Write("line");
    }

    EXPECT_EQ(test::CSandbox::ReadFile(path), "line\n");
#ifdef _WIN32
    // The system's own account may open every file anyway.
    const std::set<std::string> allowed{CurrentUserSid(), "S-1-5-18"};
    for (const std::string& grantee : Grantees(path))
        EXPECT_TRUE(allowed.contains(grantee)) << grantee << " may open the log file";
    for (const std::string& grantee : Grantees(folder))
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

    ASSERT_TRUE(m_sandbox.MakeLink("linked.log", m_sandbox.Path("elsewhere.txt")));
    CLogFile linked(m_sandbox.Path("linked.log"));
    linked.Write("line");
    EXPECT_FALSE(fs::exists(m_sandbox.Path("elsewhere.txt")));
}

#ifdef _WIN32
TEST_F(LogFileTest, DefaultPathIsInTheUsersLocalApplicationData)
{
    const char* localAppData = std::getenv("LOCALAPPDATA");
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

    const std::string content = test::CSandbox::ReadFile(path).value_or("<missing>");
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
