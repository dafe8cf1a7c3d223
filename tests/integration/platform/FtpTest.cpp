#include "platform/Ftp.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <netinet/in.h>
#include <ostream>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Network.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConnectProxy.h"
#include "tests/support/FtpDownload.h"
#include "tests/support/FtpServer.h"
#include "tests/support/FtpTestHelpers.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestCertificates.h"

namespace {

using ovt::platform::CFtpConnection;
using ovt::platform::CInternetSession;
using ovt::platform::SFtpEntry;
using ovt::platform::SFtpTimeouts;
using ovt::test::CFtpServer;
using ovt::test::CSandbox;
using ovt::test::DownloadToPath;
using ovt::test::EFtpServerKind;
using ovt::test::ExpectDownloadStatuses;
using ovt::test::Names;
using ovt::test::RandomBytes;
using ovt::test::SFtpServerOptions;
using ovt::test::SStatusLog;
using ovt::test::Sum;
using EDirResult = CFtpConnection::EDirResult;
namespace ftp = ovt::platform;

// libcurl's codes, as the layer hands them on.
constexpr long kMalformed = 3;       // CURLE_URL_MALFORMAT
constexpr long kCouldNotConnect = 7; // CURLE_COULDNT_CONNECT
constexpr long kAccessDenied = 9;    // CURLE_REMOTE_ACCESS_DENIED
constexpr long kTimedOut = 28;       // CURLE_OPERATION_TIMEDOUT
constexpr long kLoginDenied = 67;    // CURLE_LOGIN_DENIED
constexpr long kNotFound = 78;       // CURLE_REMOTE_FILE_NOT_FOUND
constexpr long kRecursiveCall = 93;  // CURLE_RECURSIVE_API_CALL
constexpr long kWriteError = 23;     // CURLE_WRITE_ERROR
constexpr long kFileTooLarge = 63;   // CURLE_FILESIZE_EXCEEDED
constexpr long kPeerNotVerified = 60; // CURLE_PEER_FAILED_VERIFICATION
constexpr long kTlsRefused = 64;     // CURLE_USE_SSL_FAILED

constexpr std::size_t kBigSize = 3 * 1024 * 1024 + 123;
constexpr std::uint64_t kThrottle = 64 * 1024;

class NetworkEnvironment : public testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(ftp::InitializeNetwork()); }
    void TearDown() override { ftp::ShutdownNetwork(); }
};
[[maybe_unused]] testing::Environment* const g_pNetwork = testing::AddGlobalTestEnvironment(new NetworkEnvironment);

std::vector<EFtpServerKind> AvailableKinds()
{
    std::vector<EFtpServerKind> kinds;
    for (const auto kind : {EFtpServerKind::Pyftpdlib, EFtpServerKind::Vsftpd}) {
        if (CFtpServer::IsAvailable(kind))
            kinds.push_back(kind);
    }
    return kinds;
}

// A server that cannot run here leaves its cases out; this says so in the results.
TEST(FtpServerAvailability, EveryServerKindRunsHere)
{
    for (const auto kind : {EFtpServerKind::Pyftpdlib, EFtpServerKind::Vsftpd}) {
        std::string reason;
        if (!CFtpServer::IsAvailable(kind, &reason))
            GTEST_SKIP() << CFtpServer::KindName(kind) << ": " << reason;
    }
}

/**
 * A server of one kind serving a fresh folder:
 *   root-update.exe                  5 bytes (the login folder)
 *   pub/020813-update.exe            kBigSize random bytes
 *   pub/021001-update.exe            1000 random bytes
 *   pub/zero-update.exe              empty
 *   pub/readme.txt
 *   pub/x-update.exe/inside          a folder whose name matches the mask
 *   pub/sub/inner-update.exe
 *   empty/
 */
class FtpTest : public testing::Test
{
protected:
    void StartServer(EFtpServerKind kind, const SFtpServerOptions& options = {})
    {
        m_pServer = std::make_unique<CFtpServer>(kind, m_sandbox.Path("served"), options);
        m_pServer->WriteFile("root-update.exe", "12345");
        m_pServer->WriteFile("pub/020813-update.exe", m_strBig);
        m_pServer->WriteFile("pub/021001-update.exe", RandomBytes(1000, 2));
        m_pServer->WriteFile("pub/zero-update.exe", "");
        m_pServer->WriteFile("pub/readme.txt", "not an update");
        m_pServer->WriteFile("pub/x-update.exe/inside", "a folder that matches the mask");
        m_pServer->WriteFile("pub/sub/inner-update.exe", "inner");
        m_pServer->MakeFolder("empty");
        std::string error;
        ASSERT_TRUE(m_pServer->Start(&error)) << error;
    }

    std::shared_ptr<CFtpConnection> Connect(bool passive = true, const std::string& user = {},
                                            const std::string& password = {}, long* pError = nullptr,
                                            const SFtpTimeouts& timeouts = {})
    {
        return m_pSession->Connect(m_pServer->Address(), user, password, passive, pError, timeouts);
    }

    std::vector<SFtpEntry> List(CFtpConnection& connection, const std::string& mask, bool* pFound = nullptr,
                                long* pError = nullptr)
    {
        std::vector<SFtpEntry> entries;
        const bool found = connection.FindFiles(
            mask, [&](const SFtpEntry& entry) { entries.push_back(entry); }, pError);
        if (pFound)
            *pFound = found;
        return entries;
    }

    std::string LocalPath(const std::string& name) const { return m_sandbox.Path(name); }

    CSandbox m_sandbox;
    std::string m_strBig = RandomBytes(kBigSize, 1);
    std::unique_ptr<CFtpServer> m_pServer;
    std::unique_ptr<CInternetSession> m_pSession = CInternetSession::Open("OVTHotlist tests");
};

// ---------------------------------------------------------------------------------------------
// The whole path of an update check, against each server, passive and active.

class FtpModeTest : public FtpTest, public testing::WithParamInterface<std::tuple<EFtpServerKind, bool>>
{
protected:
    void SetUp() override { StartServer(std::get<0>(GetParam())); }
    bool Passive() const { return std::get<1>(GetParam()); }
};

TEST_P(FtpModeTest, ChangesFolderListsAndDownloadsOverOneControlConnection)
{
    long error = 0;
    const auto connection = Connect(Passive(), {}, {}, &error);
    ASSERT_TRUE(connection) << "error " << error;

    ASSERT_EQ(connection->SetCurrentDirectory("/pub", &error), EDirResult::Changed) << "error " << error;
    bool found = false;
    auto entries = List(*connection, "*-update.exe", &found, &error);
    ASSERT_TRUE(found) << "error " << error;
    std::map<std::string, SFtpEntry> byName;
    for (const auto& entry : entries)
        byName[entry.name] = entry;
    ASSERT_EQ(Names(entries),
              (std::set<std::string>{"020813-update.exe", "021001-update.exe", "zero-update.exe", "x-update.exe"}));
    EXPECT_FALSE(byName["020813-update.exe"].bDirectory);
    EXPECT_EQ(byName["020813-update.exe"].nSize, kBigSize);
    EXPECT_EQ(byName["021001-update.exe"].nSize, 1000u);
    EXPECT_EQ(byName["zero-update.exe"].nSize, 0u);
    EXPECT_TRUE(byName["x-update.exe"].bDirectory);

    // Relative to the folder reached before.
    ASSERT_EQ(connection->SetCurrentDirectory("sub", &error), EDirResult::Changed) << "error " << error;
    EXPECT_EQ(Names(List(*connection, "*-update.exe")), std::set<std::string>{"inner-update.exe"});
    ASSERT_EQ(connection->SetCurrentDirectory("/pub", &error), EDirResult::Changed) << "error " << error;

    SStatusLog log;
    connection->SetStatusCallback(log.Callback());
    ASSERT_TRUE(DownloadToPath(*connection, "020813-update.exe", LocalPath("download.exe"), &error))
        << "error " << error;
    connection->SetStatusCallback({});
    EXPECT_EQ(CSandbox::ReadFile(LocalPath("download.exe")), m_strBig);
    ExpectDownloadStatuses(log, kBigSize);

    EXPECT_EQ(m_pServer->ControlConnections(), 1) << testing::PrintToString(m_pServer->Commands());
    const auto commands = m_pServer->Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "USER anonymous"), 1) << testing::PrintToString(commands);
    EXPECT_NE(std::find(commands.begin(), commands.end(), "CWD /pub"), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "RETR 020813-update.exe"), commands.end());
    // EPSV or PASV in passive mode, EPRT or PORT in active mode, and never the other kind.
    const auto sent = [&](const char* command) {
        return std::any_of(commands.begin(), commands.end(),
                           [&](const std::string& line) { return line.starts_with(command); });
    };
    EXPECT_EQ(sent("EPSV") || sent("PASV"), Passive());
    EXPECT_EQ(sent("EPRT") || sent("PORT"), !Passive());
}

std::string ModeTestName(const testing::TestParamInfo<std::tuple<EFtpServerKind, bool>>& info)
{
    return std::string(CFtpServer::KindName(std::get<0>(info.param))) +
           (std::get<1>(info.param) ? "Passive" : "Active");
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpModeTest, testing::Combine(testing::ValuesIn(AvailableKinds()), testing::Bool()),
                         ModeTestName);

// ---------------------------------------------------------------------------------------------
// Behaviour that does not depend on the transfer mode, against each server.

class FtpServerTest : public FtpTest, public testing::WithParamInterface<EFtpServerKind>
{
protected:
    EFtpServerKind Kind() const { return GetParam(); }
};

TEST_P(FtpServerTest, LogsInAnonymouslyOrWithTheAccountAndRefusesWrongLogins)
{
    struct SCase
    {
        const char* name;
        bool bAnonymousServer;
        const char* user;
        const char* password;
        bool bConnects;
    };
    const SCase cases[] = {
        {"anonymous", true, "", "", true},
        {"account", true, "updater", "s3cret pass", true},
        {"wrong password", true, "updater", "wrong", false},
        {"unknown user", true, "nobody-here", "s3cret pass", false},
        {"anonymous on a server without it", false, "", "", false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        SFtpServerOptions options;
        options.bAnonymous = testCase.bAnonymousServer;
        options.strUser = "updater";
        options.strPassword = "s3cret pass";
        StartServer(Kind(), options);
        long error = 0;
        const auto connection = Connect(true, testCase.user, testCase.password, &error);
        EXPECT_EQ(connection != nullptr, testCase.bConnects) << "error " << error;
        if (!testCase.bConnects) {
            EXPECT_EQ(error, kLoginDenied);
        }
        const auto commands = m_pServer->Commands();
        const std::string user = std::string("USER ") + (*testCase.user ? testCase.user : "anonymous");
        EXPECT_NE(std::find(commands.begin(), commands.end(), user), commands.end());
        // The password never travels in the clear into any log of ours.
        for (const auto& command : commands)
            EXPECT_EQ(command.find("s3cret"), std::string::npos) << command;
        m_pServer.reset();
    }
}

TEST_P(FtpServerTest, FolderTheServerRefusesLeavesTheCurrentFolder)
{
    StartServer(Kind());
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    for (const char* path : {"/missing", "missing", "/pub/readme.txt", "pub/missing/deeper"}) {
        SCOPED_TRACE(path);
        long error = 0;
        EXPECT_EQ(connection->SetCurrentDirectory(path, &error), EDirResult::ServerRefused);
        EXPECT_EQ(error, kAccessDenied);
        // Still in the login folder.
        EXPECT_EQ(Names(List(*connection, "*-update.exe")), std::set<std::string>{"root-update.exe"});
    }
    // After a folder was reached, a refused change keeps that one.
    ASSERT_EQ(connection->SetCurrentDirectory("/pub/sub"), EDirResult::Changed);
    EXPECT_EQ(connection->SetCurrentDirectory("missing"), EDirResult::ServerRefused);
    EXPECT_EQ(Names(List(*connection, "*-update.exe")), std::set<std::string>{"inner-update.exe"});
}

TEST_P(FtpServerTest, PathThatCouldCarryAnotherCommandFailsWithoutReachingTheServer)
{
    StartServer(Kind());
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    long error = 0;
    EXPECT_EQ(connection->SetCurrentDirectory("pub\r\nDELE root-update.exe", &error), EDirResult::Failed);
    EXPECT_EQ(error, kMalformed);
    EXPECT_FALSE(DownloadToPath(*connection, "x\r\nDELE root-update.exe", LocalPath("x"), &error));
    EXPECT_EQ(error, kMalformed);
    for (const auto& command : m_pServer->Commands())
        EXPECT_EQ(command.find("DELE"), std::string::npos) << command;
    EXPECT_EQ(Names(List(*connection, "*-update.exe")), std::set<std::string>{"root-update.exe"});
}

TEST_P(FtpServerTest, ChangingFolderOnADeadServerFailsRatherThanBeingRefused)
{
    StartServer(Kind());
    const auto connection = Connect(true, {}, {}, nullptr, ovt::test::ShortFtpTimeouts());
    ASSERT_TRUE(connection);
    m_pServer->Kill();
    long error = 0;
    EXPECT_EQ(connection->SetCurrentDirectory("/pub", &error), EDirResult::Failed);
    EXPECT_NE(error, 0);
    EXPECT_NE(error, kAccessDenied);
}

TEST_P(FtpServerTest, MasksMatchStarAndQuestionMarkIgnoringLetterCase)
{
    StartServer(Kind());
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->SetCurrentDirectory("/pub"), EDirResult::Changed);
    struct SCase
    {
        const char* mask;
        std::set<std::string> names;
    };
    const SCase cases[] = {
        {"02\?\?\?\?-update.exe", {"020813-update.exe", "021001-update.exe"}},
        {"021001-update.exe", {"021001-update.exe"}},
        {"*.txt", {"readme.txt"}},
        {"*", {"020813-update.exe", "021001-update.exe", "zero-update.exe", "readme.txt", "x-update.exe", "sub"}},
        {"", {"020813-update.exe", "021001-update.exe", "zero-update.exe", "readme.txt", "x-update.exe", "sub"}},
        {"sub/*-update.exe", {"inner-update.exe"}},
        {"/*-update.exe", {"root-update.exe"}},
        {"*-UPDATE.EXE", {"020813-update.exe", "021001-update.exe", "zero-update.exe", "x-update.exe"}},
        {"README.TXT", {"readme.txt"}},
        {"?", {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.mask);
        bool found = false;
        long error = 0;
        EXPECT_EQ(Names(List(*connection, testCase.mask, &found, &error)), testCase.names);
        EXPECT_EQ(found, !testCase.names.empty());
        if (!found) {
            EXPECT_EQ(error, kNotFound);
        }
    }
}

TEST_P(FtpServerTest, EmptyFolderHasNoMatch)
{
    StartServer(Kind());
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->SetCurrentDirectory("/empty"), EDirResult::Changed);
    bool found = true;
    long error = 0;
    EXPECT_TRUE(List(*connection, "*-update.exe", &found, &error).empty());
    EXPECT_FALSE(found);
    EXPECT_EQ(error, kNotFound);
}

TEST_P(FtpServerTest, HostileNamesInTheListingArriveAsTheyAre)
{
    m_pServer = std::make_unique<CFtpServer>(Kind(), m_sandbox.Path("served"));
    std::map<std::string, std::uint64_t> expected = {
        {"a b-update.exe", 1},      {"c:\\dir\\x-update.exe", 2},
        {"%41%2F?#-update.exe", 3}, {"[set]*-update.exe", 4},
        {"a -> b-update.exe", 5},   {"\xC3\xBC-update.exe", 6},
        {"trailing space ", 7},     {std::string(240, 'L') + "-update.exe", 8},
    };
    for (int i = 0; i < 1500; ++i)
        expected["many-" + std::to_string(i) + "-update.exe"] = static_cast<std::uint64_t>(i);
    for (const auto& [name, size] : expected)
        m_pServer->WriteFile(name, std::string(size, 'x'));
    std::string startError;
    ASSERT_TRUE(m_pServer->Start(&startError)) << startError;
    const auto connection = Connect();
    ASSERT_TRUE(connection);

    std::map<std::string, std::uint64_t> listed;
    for (const auto& entry : List(*connection, "*"))
        listed[entry.name] = entry.nSize;
    EXPECT_EQ(listed, expected);
    // A name with wildcard characters of its own is matched by them only as a mask.
    EXPECT_EQ(Names(List(*connection, "[set]*")), std::set<std::string>{"[set]*-update.exe"});
}

TEST_P(FtpServerTest, DownloadOverwritesAnExistingFileAndCreatesNewOnesPrivate)
{
    StartServer(Kind());
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->SetCurrentDirectory("/pub"), EDirResult::Changed);

    m_sandbox.WriteFile("existing.exe", std::string(kBigSize * 2, 'o'), 0644);
    long error = 0;
    ASSERT_TRUE(DownloadToPath(*connection, "021001-update.exe", LocalPath("existing.exe"), &error)) << error;
    EXPECT_EQ(CSandbox::ReadFile(LocalPath("existing.exe")), RandomBytes(1000, 2));

    ASSERT_TRUE(DownloadToPath(*connection, "021001-update.exe", LocalPath("new.exe"), &error)) << error;
    struct stat info
    {
    };
    ASSERT_EQ(stat(LocalPath("new.exe").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // An empty file is created too, without a block.
    SStatusLog log;
    connection->SetStatusCallback(log.Callback());
    ASSERT_TRUE(DownloadToPath(*connection, "zero-update.exe", LocalPath("zero.exe"), &error)) << error;
    EXPECT_EQ(CSandbox::ReadFile(LocalPath("zero.exe")), "");
    ExpectDownloadStatuses(log, 0);
}

TEST_P(FtpServerTest, MissingRemoteFileFailsAndLeavesTheLocalFileAlone)
{
    StartServer(Kind());
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    m_sandbox.WriteFile("kept.exe", "previous content");
    SStatusLog log;
    connection->SetStatusCallback(log.Callback());
    long error = 0;
    EXPECT_FALSE(DownloadToPath(*connection, "no-such-update.exe", LocalPath("kept.exe"), &error));
    EXPECT_EQ(error, kNotFound);
    EXPECT_EQ(CSandbox::ReadFile(LocalPath("kept.exe")), "previous content");
    EXPECT_EQ(Sum(log.blocks), 0u) << "no data arrived";
    ASSERT_FALSE(log.statuses.empty());
    EXPECT_EQ(log.statuses.back(), ftp::EFtpStatus::HandleClosing);
    // The connection goes on working.
    EXPECT_TRUE(DownloadToPath(*connection, "root-update.exe", LocalPath("root.exe"), &error)) << error;
}

/** How the test reacts to the first block of a throttled download. */
enum class EReaction
{
    Close,         ///< closes the connection
    CloseAndLetGo, ///< closes the connection and drops the only reference to it
    KillServer,    ///< kills the server
    PauseServer,   ///< stops the server, which then answers nothing
    CallAgain,     ///< calls the connection again from inside the callback
};

struct SReactionCase
{
    const char* name;
    EReaction reaction;
    long nExpectedError; ///< 0: any error but a cancel
};

void PrintTo(const SReactionCase& reaction, std::ostream* pOut)
{
    *pOut << reaction.name;
}

class FtpInterruptTest : public FtpTest, public testing::WithParamInterface<std::tuple<EFtpServerKind, SReactionCase>>
{
};

TEST_P(FtpInterruptTest, ThrottledDownloadEndsWithoutHangingWhenInterruptedInTheCallback)
{
    const auto& [kind, testCase] = GetParam();
    SFtpServerOptions options;
    options.nThrottleBytesPerSecond = kThrottle;
    StartServer(kind, options);
    auto connection = Connect(true, {}, {}, nullptr, ovt::test::ShortFtpTimeouts());
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->SetCurrentDirectory("/pub"), EDirResult::Changed);
    const std::weak_ptr<CFtpConnection> watcher = connection;
    CFtpConnection* const pConnection = connection.get();

    SStatusLog log;
    long nestedError = 0;
    bool bReacted = false;
    log.onStatus = [&](ftp::EFtpStatus status) {
        // React once, to the first block that brought data (a slow server also gets empty ones).
        if (status != ftp::EFtpStatus::ResponseReceived || log.blocks.back() == 0 || bReacted)
            return;
        bReacted = true;
        switch (testCase.reaction) {
        case EReaction::Close:
            pConnection->Close();
            break;
        case EReaction::CloseAndLetGo:
            pConnection->Close();
            connection.reset();
            break;
        case EReaction::KillServer:
            m_pServer->Kill();
            break;
        case EReaction::PauseServer:
            m_pServer->Pause();
            break;
        case EReaction::CallAgain:
            EXPECT_FALSE(pConnection->FindFiles(
                "*", [](const SFtpEntry&) {}, &nestedError));
            pConnection->Close();
            break;
        }
    };
    pConnection->SetStatusCallback(log.Callback());
    long error = 0;
    EXPECT_FALSE(DownloadToPath(*pConnection, "020813-update.exe", LocalPath("partial.exe"), &error));
    if (testCase.nExpectedError) {
        EXPECT_EQ(error, testCase.nExpectedError);
    } else {
        EXPECT_TRUE(error != 0 && error != ftp::kFtpErrorCancelled) << "error " << error;
    }
    if (testCase.reaction == EReaction::CallAgain) {
        EXPECT_EQ(nestedError, kRecursiveCall);
    }
    if (testCase.reaction == EReaction::PauseServer)
        m_pServer->Resume();

    // Far less than the file arrived, and what did stays in the file.
    const auto partial = CSandbox::ReadFile(LocalPath("partial.exe"));
    ASSERT_TRUE(partial);
    EXPECT_LT(partial->size(), kBigSize);
    EXPECT_EQ(partial->size(), Sum(log.blocks));
    EXPECT_EQ(*partial, m_strBig.substr(0, partial->size()));

    if (testCase.reaction == EReaction::CloseAndLetGo) {
        EXPECT_TRUE(watcher.expired());
        return;
    }
    if (error == ftp::kFtpErrorCancelled) {
        // Close reported HandleClosing from inside the call, and nothing came after it.
        EXPECT_EQ(log.statuses.back(), ftp::EFtpStatus::HandleClosing);
        EXPECT_TRUE(pConnection->IsClosed());
        EXPECT_EQ(pConnection->SetCurrentDirectory("/pub", &error), EDirResult::Failed);
        EXPECT_EQ(error, ftp::kFtpErrorCancelled);
    }
}

const SReactionCase kReactions[] = {
    {"Close", EReaction::Close, ftp::kFtpErrorCancelled},
    {"CloseAndLetGo", EReaction::CloseAndLetGo, ftp::kFtpErrorCancelled},
    {"CallAgain", EReaction::CallAgain, ftp::kFtpErrorCancelled},
    {"KillServer", EReaction::KillServer, 0},
    {"PauseServer", EReaction::PauseServer, kTimedOut},
};

INSTANTIATE_TEST_SUITE_P(Servers, FtpInterruptTest,
                         testing::Combine(testing::ValuesIn(AvailableKinds()), testing::ValuesIn(kReactions)),
                         [](const auto& info) {
                             return std::string(CFtpServer::KindName(std::get<0>(info.param))) +
                                    std::get<1>(info.param).name;
                         });

TEST_P(FtpServerTest, OwnerLettingGoDuringADownloadKeepsTheConnectionUntilTheCallReturns)
{
    StartServer(Kind());
    auto connection = Connect();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->SetCurrentDirectory("/pub"), EDirResult::Changed);
    const std::weak_ptr<CFtpConnection> watcher = connection;
    CFtpConnection* const pConnection = connection.get();
    SStatusLog log;
    SStatusLog closing; ///< what the connection reports once the download has ended
    log.onStatus = [&](ftp::EFtpStatus status) {
        if (status == ftp::EFtpStatus::ResponseReceived)
            connection.reset();
        if (status == ftp::EFtpStatus::HandleClosing)
            pConnection->SetStatusCallback(closing.Callback());
    };
    pConnection->SetStatusCallback(log.Callback());
    long error = 0;
    EXPECT_TRUE(DownloadToPath(*pConnection, "020813-update.exe", LocalPath("whole.exe"), &error)) << error;
    EXPECT_TRUE(watcher.expired());
    EXPECT_EQ(CSandbox::ReadFile(LocalPath("whole.exe")), m_strBig);
    // The end of the download reported HandleClosing, and then the end of the connection, outside
    // any call.
    ExpectDownloadStatuses(log, kBigSize);
    EXPECT_EQ(closing.statuses, std::vector<ftp::EFtpStatus>{ftp::EFtpStatus::HandleClosing});
}

TEST_P(FtpServerTest, ClosedConnectionRefusesEveryCallAndReportsItsClosingOnce)
{
    StartServer(Kind());
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    SStatusLog closing;
    connection->SetStatusCallback(closing.Callback());
    connection->Close();
    connection->Close();
    EXPECT_TRUE(connection->IsClosed());
    EXPECT_EQ(closing.statuses, std::vector<ftp::EFtpStatus>{ftp::EFtpStatus::HandleClosing});

    long error = 0;
    EXPECT_EQ(connection->SetCurrentDirectory("/pub", &error), EDirResult::Failed);
    EXPECT_EQ(error, ftp::kFtpErrorCancelled);
    error = 0;
    EXPECT_FALSE(connection->FindFiles(
        "*", [](const SFtpEntry&) { ADD_FAILURE(); }, &error));
    EXPECT_EQ(error, ftp::kFtpErrorCancelled);
    error = 0;
    EXPECT_FALSE(DownloadToPath(*connection, "root-update.exe", LocalPath("root.exe"), &error));
    EXPECT_EQ(error, ftp::kFtpErrorCancelled);
    EXPECT_FALSE(CSandbox::ReadFile(LocalPath("root.exe")));
    EXPECT_EQ(closing.statuses.size(), 1u);
}

TEST_P(FtpServerTest, SizeIsTheServersAndAMissingFileHasNone)
{
    StartServer(Kind());
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->SetCurrentDirectory("/pub"), EDirResult::Changed);
    long error = 0;
    EXPECT_EQ(connection->GetFileSize("020813-update.exe", &error), std::optional<std::uint64_t>(kBigSize)) << error;
    EXPECT_EQ(connection->GetFileSize("zero-update.exe", &error), std::optional<std::uint64_t>(0)) << error;
    EXPECT_EQ(connection->GetFileSize("no-such-update.exe", &error), std::nullopt);
    EXPECT_EQ(error, kNotFound);
    // The connection goes on working.
    EXPECT_EQ(Names(List(*connection, "021001-update.exe")), std::set<std::string>{"021001-update.exe"});
}

TEST_P(FtpServerTest, DownloadIntoASinkStopsAtItsBoundOrWhenTheSinkFails)
{
    StartServer(Kind());
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->SetCurrentDirectory("/pub"), EDirResult::Changed);
    struct SCase
    {
        const char* name;
        std::uint64_t nMaxBytes;
        std::uint64_t nSinkAccepts; ///< bytes the sink takes before it fails
        long nExpectedError;        ///< 0: success
    };
    const SCase cases[] = {
        {"exactly the size", kBigSize, UINT64_MAX, 0},
        {"one byte too small", kBigSize - 1, UINT64_MAX, kFileTooLarge},
        {"far too small", 1000, UINT64_MAX, kFileTooLarge},
        {"sink fails", kBigSize, 100000, kWriteError},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::string received;
        const ftp::FtpSink sink = [&](const char* data, std::size_t length) {
            if (received.size() + length > testCase.nSinkAccepts)
                return false;
            received.append(data, length);
            return true;
        };
        long error = 0;
        const bool ok = connection->GetFile("020813-update.exe", sink, testCase.nMaxBytes, &error);
        EXPECT_EQ(ok, testCase.nExpectedError == 0);
        EXPECT_EQ(error, testCase.nExpectedError);
        // Never more than the bound, and what arrived is the file's start.
        EXPECT_LE(received.size(), testCase.nMaxBytes);
        EXPECT_EQ(received, m_strBig.substr(0, received.size()));
        if (ok) {
            EXPECT_EQ(received.size(), kBigSize);
        }
    }
    // The connection goes on working.
    long error = 0;
    EXPECT_TRUE(DownloadToPath(*connection, "021001-update.exe", LocalPath("after.exe"), &error)) << error;
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpServerTest, testing::ValuesIn(AvailableKinds()),
                         [](const auto& info) { return std::string(CFtpServer::KindName(info.param)); });

// ---------------------------------------------------------------------------------------------
// Servers that are not there, do not answer, or are not a server setting at all.

/**
 * A TCP port on 127.0.0.1 that this test holds: listening, the kernel completes connections to it
 * that nobody ever answers; not listening, connections to it are refused.
 */
class CLocalPort
{
public:
    explicit CLocalPort(bool bListen)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            (!bListen || listen(m_fd, 4) == 0) &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_nPort = ntohs(address.sin_port);
    }
    ~CLocalPort() { close(m_fd); }
    CLocalPort(const CLocalPort&) = delete;
    CLocalPort& operator=(const CLocalPort&) = delete;

    std::string Address() const { return "127.0.0.1:" + std::to_string(m_nPort); }
    /** Whether a connection waits to be accepted. */
    bool WasContacted() const
    {
        pollfd waiting{m_fd, POLLIN, 0};
        return poll(&waiting, 1, 0) > 0;
    }

private:
    int m_fd = -1;
    int m_nPort = 0;
};

TEST_F(FtpTest, ServerThatNeverAnswersFailsConnectWithATimeOut)
{
    const CLocalPort silent(true);
    long error = 0;
    EXPECT_FALSE(m_pSession->Connect(silent.Address(), {}, {}, true, &error, ovt::test::ShortFtpTimeouts()));
    EXPECT_EQ(error, kTimedOut);
    EXPECT_TRUE(silent.WasContacted());
}

TEST_F(FtpTest, PortWithoutServerFailsConnect)
{
    const CLocalPort closed(false);
    long error = 0;
    EXPECT_FALSE(m_pSession->Connect(closed.Address(), {}, {}, true, &error));
    EXPECT_EQ(error, kCouldNotConnect);
}

TEST_F(FtpTest, ServerSettingThatIsNotAHostAndPortFailsBeforeAnythingIsSent)
{
    const CLocalPort silent(true);
    const std::string port = silent.Address().substr(silent.Address().find(':') + 1);
    const std::string servers[] = {"",
                                   "evil/x",
                                   "evil/x:" + port,
                                   "a@b",
                                   "user@127.0.0.1:" + port,
                                   "a b",
                                   " 127.0.0.1",
                                   "127.0.0.1 ",
                                   "host\r\nQUIT",
                                   "host?x",
                                   "host#x",
                                   "ho%2Fst",
                                   "ho\\st",
                                   ":21",
                                   "127.0.0.1:",
                                   "127.0.0.1:0",
                                   "127.0.0.1:65536",
                                   "127.0.0.1:+21",
                                   "127.0.0.1: 21",
                                   "127.0.0.1:21:22",
                                   "::1",
                                   "[::1",
                                   "[::1]x",
                                   "[::1]:",
                                   "[no-address]:21",
                                   "[]:21",
                                   "[127.0.0.1]",
                                   "ftp://",
                                   "ftps:///",
                                   "ftp://127.0.0.1:" + port + "//",
                                   "ftp:/127.0.0.1:" + port,
                                   "http://127.0.0.1:" + port,
                                   "sftp://127.0.0.1:" + port,
                                   "ftp://ftp://127.0.0.1:" + port,
                                   "ftp://user@127.0.0.1:" + port,
                                   "ftp://127.0.0.1:" + port + "/path"};
    for (const auto& server : servers) {
        SCOPED_TRACE(server);
        long error = 0;
        EXPECT_FALSE(m_pSession->Connect(server, {}, {}, true, &error, ovt::test::ShortFtpTimeouts()));
        EXPECT_EQ(error, kMalformed);
    }
    EXPECT_FALSE(silent.WasContacted());
}

TEST_F(FtpTest, WellFormedServerSettingsReachTheNetwork)
{
    // Well-formed settings get as far as the network: a name, an address with a port, an IPv6
    // literal in brackets (nothing listens there, or the machine has no IPv6).
    long error = 0;
    const int freePort = ovt::test::FindFreePort();
    EXPECT_FALSE(
        m_pSession->Connect("[::1]:" + std::to_string(freePort), {}, {}, true, &error, ovt::test::ShortFtpTimeouts()));
    EXPECT_NE(error, kMalformed);

    StartServer(EFtpServerKind::Pyftpdlib);
    EXPECT_TRUE(m_pSession->Connect("127.0.0.1:" + std::to_string(m_pServer->Port()), {}, {}, true, &error)) << error;
    EXPECT_TRUE(m_pSession->Connect("localhost:" + std::to_string(m_pServer->Port()), {}, {}, true, &error)) << error;
    // A scheme for plain FTP in any letter case, and a trailing '/'.
    for (const std::string scheme : {"ftp://", "FTP://", "Ftp://"}) {
        for (const std::string end : {"", "/"}) {
            const std::string server = scheme + m_pServer->Address() + end;
            EXPECT_TRUE(m_pSession->Connect(server, {}, {}, true, &error)) << server << " error " << error;
        }
    }
    EXPECT_TRUE(m_pSession->Connect(m_pServer->Address() + "/", {}, {}, true, &error)) << error;
}

// ---------------------------------------------------------------------------------------------
// Listings of other makes and hostile servers, played by the scripted pyftpdlib server.

using Clock = std::chrono::steady_clock;
using ovt::test::CLogCapture;
using ovt::test::EFileBehaviour;
using ovt::test::EListingMode;
using ovt::test::SFtpScript;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/** Peak resident memory of the test process, in KiB. */
long PeakResidentKiB()
{
    const auto status = CSandbox::ReadFile("/proc/self/status");
    const auto at = status ? status->find("VmHWM:") : std::string::npos;
    return at == std::string::npos ? 0 : std::atol(status->c_str() + at + 6);
}

class FtpScriptedTest : public FtpTest
{
protected:
    void StartScripted(const SFtpScript& script)
    {
        if (!CFtpServer::IsAvailable(EFtpServerKind::Pyftpdlib))
            GTEST_SKIP() << "pyftpdlib is not available";
        SFtpServerOptions options;
        options.script = script;
        m_pServer = std::make_unique<CFtpServer>(EFtpServerKind::Pyftpdlib, m_sandbox.Path("served"), options);
        m_pServer->WriteFile("021001-update.exe", RandomBytes(1000, 2));
        m_pServer->WriteFile(kOddName, "odd name");
        std::string error;
        ASSERT_TRUE(m_pServer->Start(&error)) << error;
    }

    bool Sent(const std::string& command) const
    {
        const auto commands = m_pServer->Commands();
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }

    // A leading blank and bytes that are not UTF-8: the name must reach RETR exactly so.
    static constexpr const char* kOddName = " \xE9t\xE9-update.exe";
};

struct SListingCase
{
    const char* name;
    bool bMlsd;
    std::vector<std::string> lines;
};

void PrintTo(const SListingCase& listing, std::ostream* pOut)
{
    *pOut << listing.name;
}

class FtpListingLinesTest : public FtpScriptedTest, public testing::WithParamInterface<SListingCase>
{
};

TEST_P(FtpListingLinesTest, OddLinesAreSkippedAndLoggedAndTheEntriesAroundThemCount)
{
    const SListingCase& listing = GetParam();
    SFtpScript script;
    script.bOfferMlsd = listing.bMlsd;
    script.listingLines = listing.lines;
    StartScripted(script);
    const auto connection = Connect();
    ASSERT_TRUE(connection);

    const CLogCapture log("ovt.ftp");
    std::map<std::string, SFtpEntry> found;
    long error = 0;
    ASSERT_TRUE(connection->FindFiles(
        "*-UPDATE.exe", [&](const SFtpEntry& entry) { found[entry.name] = entry; }, &error))
        << error;
    EXPECT_TRUE(Sent(listing.bMlsd ? "MLSD" : "LIST"));
    EXPECT_FALSE(Sent(listing.bMlsd ? "LIST" : "MLSD"));

    std::map<std::string, std::pair<bool, std::uint64_t>> entries;
    for (const auto& [name, entry] : found)
        entries[name] = {entry.bDirectory, entry.nSize};
    const std::map<std::string, std::pair<bool, std::uint64_t>> expected = {
        {"020813-update.exe", {false, 89}},
        {"021001-update.exe", {false, 1000}},
        {"Folder-Update.exe", {true, 4096}},
        {kOddName, {false, 8}},
    };
    EXPECT_EQ(entries, expected);
    EXPECT_TRUE(log.Contains("listing line skipped")) << testing::PrintToString(log.Messages());

    // The name's bytes fetch the file.
    long downloadError = 0;
    EXPECT_TRUE(DownloadToPath(*connection, kOddName, LocalPath("odd.exe"), &downloadError)) << downloadError;
    EXPECT_EQ(CSandbox::ReadFile(LocalPath("odd.exe")), "odd name");
    EXPECT_TRUE(Sent(std::string("RETR ") + kOddName)) << testing::PrintToString(m_pServer->Commands());
}

const SListingCase kListingCases[] = {
    {"Mlsd",
     true,
     {"type=cdir;modify=20240101000000; .", "type=pdir; ..", "type=file;size=89;modify=20240101000000; 020813-update.exe",
      "garbage without facts", "", "type=dir;size=4096;modify=20240101000000; Folder-Update.exe", "type=file;size=5; readme.txt",
      "type=file;size=8;  \xE9t\xE9-update.exe", "type=file;size=3; bell\x07-update.exe",
      "type=file;size=1000;modify=20240101000000;perm=r; 021001-update.exe"}},
    {"UnixAndDos",
     false,
     {"total 12", "-rw-r--r--+ 1 ftp ftp 89 Jan 01  2024 020813-update.exe", "this line is no listing line", "",
      "drwxr-xr-x. 2 0 0 4096 Mar 3 10:15 Folder-Update.exe", "-rw-r--r-- 1 ftp ftp 5 Jan 01 2024 readme.txt",
      "-rw-r--r-- 1 ftp ftp 8 Jan 01 2024  \xE9t\xE9-update.exe",
      "01-02-2024  10:00AM                 1000 021001-update.exe"}},
};

INSTANTIATE_TEST_SUITE_P(Formats, FtpListingLinesTest, testing::ValuesIn(kListingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FtpScriptedTest, DrippingListingEndsAtItsTimeBound)
{
    SFtpScript script;
    script.listingMode = EListingMode::Drip;
    script.listingLines = {"type=file;size=1000; 021001-update.exe"};
    StartScripted(script);
    SFtpTimeouts timeouts = ovt::test::ShortFtpTimeouts();
    timeouts.listing = std::chrono::seconds(2);
    const auto connection = Connect(true, {}, {}, nullptr, timeouts);
    ASSERT_TRUE(connection);
    const CLogCapture log("ovt.ftp");
    const auto start = Clock::now();
    bool found = true;
    long error = 0;
    EXPECT_TRUE(List(*connection, "*", &found, &error).empty());
    EXPECT_FALSE(found);
    EXPECT_EQ(error, kTimedOut);
    EXPECT_LT(SecondsSince(start), 10.0);
    EXPECT_TRUE(log.Contains("time bound"));
}

TEST_F(FtpScriptedTest, EndlessListingStopsAtItsSizeBoundWithBoundedMemory)
{
    struct SCase
    {
        const char* name;
        std::vector<std::string> lines;
        bool bFound;
        long nExpectedError;
    };
    const SCase cases[] = {
        // Entries without end: the entry bound; what was read counts.
        {"entries", {"type=file;size=1000; 021001-update.exe"}, true, 0},
        // Lines nobody can read: the byte bound, and nothing matched.
        {"junk", {std::string(200, 'j')}, false, ftp::kFtpErrorListingTooLarge},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        SFtpScript script;
        script.listingMode = EListingMode::Endless;
        script.listingLines = testCase.lines;
        StartScripted(script);
        SFtpTimeouts timeouts;
        timeouts.listing = std::chrono::seconds(60);
        const auto connection = Connect(true, {}, {}, nullptr, timeouts);
        ASSERT_TRUE(connection);
        const long peakBefore = PeakResidentKiB();
        const CLogCapture log("ovt.ftp");
        std::size_t visited = 0;
        long error = 0;
        const bool found = connection->FindFiles(
            "*", [&](const SFtpEntry&) { ++visited; }, &error);
        EXPECT_EQ(found, testCase.bFound);
        EXPECT_EQ(error, testCase.nExpectedError);
        EXPECT_LE(visited, ovt::platform::SListingLimits{}.nMaxEntries);
        EXPECT_TRUE(log.Contains("size bound"));
        // 64 MiB went by; far less than that stayed.
        EXPECT_LT(PeakResidentKiB() - peakBefore, 48 * 1024);
        m_pServer.reset();
    }
}

TEST_F(FtpScriptedTest, DownloadBeyondItsBoundFailsAtOnceAndATrickleByItsTimeBound)
{
    SFtpScript script;
    script.files["021001-update.exe"] = EFileBehaviour::Endless;
    script.files[kOddName] = EFileBehaviour::Drip;
    StartScripted(script);
    SFtpTimeouts timeouts = ovt::test::ShortFtpTimeouts();
    timeouts.transferBase = std::chrono::seconds(1);
    timeouts.nMinimumRate = 1000;
    const auto connection = Connect(true, {}, {}, nullptr, timeouts);
    ASSERT_TRUE(connection);

    std::uint64_t received = 0;
    const ftp::FtpSink sink = [&](const char*, std::size_t length) {
        received += length;
        return true;
    };
    // A file that never ends, with room for 1000 bytes and a margin: stops right at the bound.
    auto start = Clock::now();
    long error = 0;
    EXPECT_FALSE(connection->GetFile("021001-update.exe", sink, 1100, &error));
    EXPECT_EQ(error, kFileTooLarge);
    EXPECT_LE(received, 1100u);
    EXPECT_LT(SecondsSince(start), 10.0);

    // 8 bytes at 2 bytes/s would be in time; 1000 bytes allowed make the bound 1 s + 1 s.
    received = 0;
    start = Clock::now();
    EXPECT_FALSE(connection->GetFile(kOddName, sink, 1000, &error));
    EXPECT_EQ(error, kTimedOut);
    EXPECT_LT(received, 8u);
    EXPECT_LT(SecondsSince(start), 10.0);
}

TEST_F(FtpScriptedTest, IdleCallbackRunsWhileTheListingDripsAndCancelsItAtOnce)
{
    SFtpScript script;
    script.listingMode = EListingMode::Drip;
    StartScripted(script);
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    std::vector<Clock::time_point> calls;
    std::optional<Clock::time_point> cancelled;
    connection->SetIdleCallback([&] {
        calls.push_back(Clock::now());
        if (SecondsSince(calls.front()) < 1.0)
            return true;
        cancelled = Clock::now();
        return false;
    });
    long error = 0;
    EXPECT_FALSE(List(*connection, "*", nullptr, &error).size());
    const auto returned = Clock::now();
    EXPECT_EQ(error, ftp::kFtpErrorCancelled);
    ASSERT_TRUE(cancelled);
    EXPECT_LT(std::chrono::duration<double>(returned - *cancelled).count(), 1.0);
    // Called about every 40 ms while it waited, not only when data came; the bound leaves room for
    // a loaded machine and still catches a poll of a quarter second or more.
    std::vector<double> gaps;
    for (std::size_t i = 1; i < calls.size(); ++i)
        gaps.push_back(std::chrono::duration<double, std::milli>(calls[i] - calls[i - 1]).count());
    ASSERT_GE(gaps.size(), 10u);
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    EXPECT_LE(gaps[gaps.size() / 2], 100.0);

    // The connection goes on working once the caller no longer cancels.
    connection->SetIdleCallback({});
    long sizeError = 0;
    EXPECT_EQ(connection->GetFileSize("021001-update.exe", &sizeError), std::optional<std::uint64_t>(1000))
        << sizeError;
}

TEST_F(FtpScriptedTest, DelayedListingArrivesWhileTheIdleCallbackRuns)
{
    SFtpScript script;
    script.listingDelay = std::chrono::milliseconds(1500);
    StartScripted(script);
    std::size_t idleCalls = 0;
    const auto connection = m_pSession->Connect(m_pServer->Address(), {}, {}, true, nullptr, {}, [&] {
        ++idleCalls;
        return true;
    });
    ASSERT_TRUE(connection);
    idleCalls = 0;
    const auto start = Clock::now();
    EXPECT_EQ(Names(List(*connection, "*-update.exe")), (std::set<std::string>{"021001-update.exe", kOddName}));
    EXPECT_GE(SecondsSince(start), 1.4);
    // Every 40 ms or so while it waited.
    EXPECT_GE(idleCalls, 15u);
}

TEST_F(FtpScriptedTest, IdleCallbackCancelsEveryKindOfWait)
{
    SFtpScript script;
    script.files["021001-update.exe"] = EFileBehaviour::Drip;
    StartScripted(script);
    const auto cancelSoon = [] {
        return [start = Clock::now()] { return SecondsSince(start) < 0.3; };
    };

    // Logging in to a server that never greets.
    const CLocalPort silent(true);
    auto start = Clock::now();
    long error = 0;
    EXPECT_FALSE(m_pSession->Connect(silent.Address(), {}, {}, true, &error, {}, cancelSoon()));
    EXPECT_EQ(error, ftp::kFtpErrorCancelled);
    EXPECT_LT(SecondsSince(start), 5.0);

    // A download that trickles.
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    connection->SetIdleCallback(cancelSoon());
    start = Clock::now();
    EXPECT_FALSE(DownloadToPath(*connection, "021001-update.exe", LocalPath("drip.exe"), &error));
    EXPECT_EQ(error, ftp::kFtpErrorCancelled);
    EXPECT_LT(SecondsSince(start), 5.0);

    // A directory change on a server that stopped answering.
    m_pServer->Pause();
    connection->SetIdleCallback(cancelSoon());
    start = Clock::now();
    EXPECT_EQ(connection->SetCurrentDirectory("/", &error), EDirResult::Failed);
    EXPECT_EQ(error, ftp::kFtpErrorCancelled);
    EXPECT_LT(SecondsSince(start), 5.0);
    m_pServer->Resume();
}

TEST_F(FtpScriptedTest, ActiveModeWithoutDataConnectionSuggestsPassiveMode)
{
    SFtpScript script;
    script.bNeverConnectBack = true;
    StartScripted(script);
    const auto connection = Connect(false, {}, {}, nullptr, ovt::test::ShortFtpTimeouts());
    ASSERT_TRUE(connection);
    const CLogCapture log("ovt.ftp");
    bool found = true;
    long error = 0;
    List(*connection, "*", &found, &error);
    EXPECT_FALSE(found);
    EXPECT_NE(error, 0);
    EXPECT_TRUE(log.Contains("PassiveFTP=1")) << testing::PrintToString(log.Messages());
}

TEST_F(FtpTest, FailedCallsAreLoggedWithTheirCause)
{
    const CLocalPort closed(false);
    const CLogCapture log("ovt.ftp");
    EXPECT_FALSE(m_pSession->Connect(closed.Address(), {}, {}, true));
    EXPECT_TRUE(log.Contains("connection refused")) << testing::PrintToString(log.Messages());
    // libcurl's own words come along.
    EXPECT_TRUE(log.Contains("Failed to connect")) << testing::PrintToString(log.Messages());

    StartServer(EFtpServerKind::Pyftpdlib);
    EXPECT_FALSE(Connect(true, "nobody", "secret-word"));
    EXPECT_TRUE(log.Contains("login refused"));
    for (const auto& message : log.Messages())
        EXPECT_EQ(message.find("secret-word"), std::string::npos) << message;
}

TEST(FtpErrorText, EveryCauseReadsInPlainWords)
{
    const std::pair<long, const char*> cases[] = {
        {7, "connection refused"},
        {6, "host name not found"},
        {67, "login refused"},
        {60, "TLS failure"},
        {28, "timed out"},
        {ftp::kFtpErrorCancelled, "cancelled"},
        {63, "file larger than announced"},
        {23, "local write failed (disk full?)"},
        {ftp::kFtpErrorListingTooLarge, "listing too large"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(ftp::DescribeFtpError(code), text) << code;
    EXPECT_FALSE(ftp::DescribeFtpError(12345).empty());
}

// ---------------------------------------------------------------------------------------------
// Explicit TLS against vsftpd, with a certificate authority made for the test.

using ovt::test::CScopedEnvironment;
using ovt::test::CTestCertificates;
using ovt::test::SServerCertificate;

class FtpTlsTest : public FtpTest
{
protected:
    void SetUp() override
    {
        std::string reason;
        if (!CFtpServer::IsAvailable(EFtpServerKind::Vsftpd, &reason))
            GTEST_SKIP() << reason;
        std::string error;
        ASSERT_TRUE(m_certificates.Make(&error)) << error;
        // The test's authority stands in for the system's CA store.
        m_environment.Set("CURL_CA_BUNDLE", m_certificates.AuthorityFile());
    }

    void StartTlsServer(const SServerCertificate& certificate)
    {
        SFtpServerOptions options;
        options.strUser = "updater";
        options.strPassword = "s3cret pass";
        options.strTlsCertificate = certificate.strCertificate;
        options.strTlsKey = certificate.strKey;
        m_pServer = std::make_unique<CFtpServer>(EFtpServerKind::Vsftpd, m_sandbox.Path("served"), options);
        m_pServer->WriteFile("pub/021001-update.exe", RandomBytes(1000, 2));
        std::string error;
        ASSERT_TRUE(m_pServer->Start(&error)) << error;
    }

    CTestCertificates m_certificates{m_sandbox.Path("certificates")};
    CScopedEnvironment m_environment;
};

TEST_F(FtpTlsTest, TrustedCertificateLogsInAndTransfersProtected)
{
    StartTlsServer(m_certificates.Trusted());
    for (const char* scheme : {"ftps://", "FTPS://"}) {
        SCOPED_TRACE(scheme);
        for (const bool passive : {true, false}) {
            SCOPED_TRACE(passive ? "passive" : "active");
            long error = 0;
            const auto connection = m_pSession->Connect(std::string(scheme) + m_pServer->Address() + "/", "updater",
                                                        "s3cret pass", passive, &error);
            ASSERT_TRUE(connection) << "error " << error;
            ASSERT_EQ(connection->SetCurrentDirectory("/pub", &error), EDirResult::Changed) << error;
            EXPECT_EQ(Names(List(*connection, "*-update.exe")), std::set<std::string>{"021001-update.exe"});
            EXPECT_TRUE(DownloadToPath(*connection, "021001-update.exe", LocalPath("tls.exe"), &error)) << error;
            EXPECT_EQ(CSandbox::ReadFile(LocalPath("tls.exe")), RandomBytes(1000, 2));
        }
    }
    const auto commands = m_pServer->Commands();
    for (const char* command : {"AUTH TLS", "PROT P"})
        EXPECT_NE(std::find(commands.begin(), commands.end(), command), commands.end()) << command;
    // Active mode became passive: libcurl cannot make active transfers with TLS.
    EXPECT_TRUE(std::none_of(commands.begin(), commands.end(), [](const std::string& command) {
        return command.starts_with("EPRT") || command.starts_with("PORT");
    })) << testing::PrintToString(commands);
}

TEST_F(FtpTlsTest, CertificateForAnotherHostOrFromAnUnknownAuthorityIsRefusedBeforeTheLogin)
{
    struct SCase
    {
        const char* name;
        SServerCertificate certificate;
        const char* detail; ///< part of libcurl's reason, in the log
    };
    const SCase cases[] = {
        {"wrong host name", m_certificates.WrongHost(), "127.0.0.1"},
        {"untrusted", m_certificates.Untrusted(), "certificate"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        StartTlsServer(testCase.certificate);
        const CLogCapture log("ovt.ftp");
        long error = 0;
        EXPECT_FALSE(m_pSession->Connect("ftps://" + m_pServer->Address(), "updater", "s3cret pass", true, &error));
        EXPECT_EQ(error, kPeerNotVerified);
        EXPECT_TRUE(log.Contains("TLS failure")) << testing::PrintToString(log.Messages());
        EXPECT_TRUE(log.Contains(testCase.detail)) << testing::PrintToString(log.Messages());
        const auto commands = m_pServer->Commands();
        EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                                [](const std::string& command) { return command.starts_with("USER"); }),
                  0)
            << testing::PrintToString(commands);
        m_pServer.reset();
    }
}

TEST_F(FtpTest, TlsAgainstAServerWithoutItFailsWithoutSendingTheAccount)
{
    StartServer(EFtpServerKind::Pyftpdlib);
    long error = 0;
    EXPECT_FALSE(m_pSession->Connect("ftps://" + m_pServer->Address(), "updater", "s3cret pass", true, &error));
    EXPECT_EQ(error, kTlsRefused);
    const auto commands = m_pServer->Commands();
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const std::string& command) { return command.starts_with("USER"); }),
              0)
        << testing::PrintToString(commands);
}

// ---------------------------------------------------------------------------------------------
// Proxies from the environment.

TEST_F(FtpTest, HttpProxyFromTheEnvironmentTunnelsListingAndDownload)
{
    StartServer(EFtpServerKind::Pyftpdlib);
    ovt::test::CConnectProxy proxy;
    std::string proxyError;
    ASSERT_TRUE(proxy.Start(&proxyError)) << proxyError;
    for (const char* variable : {"ftp_proxy", "all_proxy"}) {
        SCOPED_TRACE(variable);
        CScopedEnvironment environment;
        for (const char* other : {"ftp_proxy", "FTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            environment.Remove(other);
        environment.Set(variable, proxy.Url());
        const std::size_t requestsBefore = proxy.Requests().size();

        long error = 0;
        const auto connection = Connect(true, {}, {}, &error);
        ASSERT_TRUE(connection) << "error " << error;
        ASSERT_EQ(connection->SetCurrentDirectory("/pub", &error), EDirResult::Changed) << error;
        EXPECT_EQ(Names(List(*connection, "02*")), (std::set<std::string>{"020813-update.exe", "021001-update.exe"}));
        ASSERT_TRUE(DownloadToPath(*connection, "020813-update.exe", LocalPath("proxied.exe"), &error)) << error;
        EXPECT_EQ(CSandbox::ReadFile(LocalPath("proxied.exe")), m_strBig);

        // The control connection and a data connection each went through a tunnel; nothing asked the
        // proxy to speak FTP itself.
        const auto requests = proxy.Requests();
        ASSERT_GE(requests.size(), requestsBefore + 3) << testing::PrintToString(requests);
        EXPECT_EQ(requests[requestsBefore], "CONNECT 127.0.0.1:" + std::to_string(m_pServer->Port()) + " HTTP/1.1");
        for (const auto& request : requests)
            EXPECT_TRUE(request.starts_with("CONNECT 127.0.0.1:")) << request;
    }
}

} // namespace
