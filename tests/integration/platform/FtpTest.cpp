// The FTP layer against real pyftpdlib and vsftpd servers on 127.0.0.1: libcurl's on Linux, WinINet's
// on Windows, where the test program runs under Wine and the FTP broker around it starts the servers
// on the Linux side (tests/support/FtpServer.h).
#include "platform/Ftp.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
// windows.h names SetCurrentDirectoryA so; here it is the connection's method.
#undef SetCurrentDirectory
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "platform/Network.h"
#include "platform/Text.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FtpDownload.h"
#include "tests/support/FtpServer.h"
#include "tests/support/FtpTestHelpers.h"
#include "tests/support/LogSinkCapture.h"
#include "tests/support/Sandbox.h"
#ifndef _WIN32
#include "tests/support/ConnectProxy.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestCertificates.h"
#endif

namespace {

namespace ftp = ovt::platform;
using ovt::platform::CFtpConnection;
using ovt::platform::CInternetSession;
using ovt::platform::SFtpEntry;
using ovt::platform::SFtpTimeouts;
using ovt::test::CFtpServer;
using ovt::test::CLogSinkCapture;
using ovt::test::CSandbox;
using ovt::test::EFileBehaviour;
using ovt::test::EFtpServerKind;
using ovt::test::EListingMode;
using ovt::test::Names;
using ovt::test::RandomBytes;
using ovt::test::SFtpScript;
using ovt::test::SFtpServerOptions;
using ovt::test::ShortFtpTimeouts;
using ovt::test::Sum;
using EDirResult = CFtpConnection::EDirResult;
using Clock = std::chrono::steady_clock;

// libcurl's codes, as the layer hands them on (the Windows layer maps WinINet's onto them).
constexpr long kMalformed = 3;       // CURLE_URL_MALFORMAT
// The tests compare the error a call writes through pError with these numbers, so a change in how
// the layer maps its errors shows up here first.
constexpr long kCouldNotConnect = 7; // CURLE_COULDNT_CONNECT
constexpr long kAccessDenied = 9;    // CURLE_REMOTE_ACCESS_DENIED
constexpr long kWriteError = 23;     // CURLE_WRITE_ERROR
constexpr long kTimedOut = 28;       // CURLE_OPERATION_TIMEDOUT
constexpr long kFileTooLarge = 63;   // CURLE_FILESIZE_EXCEEDED
constexpr long kLoginDenied = 67;    // CURLE_LOGIN_DENIED
constexpr long kNotFound = 78;       // CURLE_REMOTE_FILE_NOT_FOUND
// What a call gets when it is made from inside a callback of the same connection, while another
// call is still running.
constexpr long kRecursiveCall = 93;  // CURLE_RECURSIVE_API_CALL

// 3,145,851 bytes. The odd 123 bytes make the last block a short one, so a transfer that drops or
// pads its tail does not compare equal.
constexpr std::size_t kBigSize = 3 * 1024 * 1024 + 123;
// Bytes per second. At this rate the big file needs about 48 seconds (3,145,851 / 65,536), so a
// throttled download is certain to be still running when a test interrupts it.
constexpr std::uint64_t kThrottle = 64 * 1024;

#ifdef _WIN32
// Wine's WinINet reads a listing byte by byte, at about a kilobyte a second.
constexpr int kManyNames = 100;
// What the layer logs of WinINet's own account of a refused connection.
constexpr const char* kRefusedConnectionDetail = "WinINet error";
#else
// File number i holds i bytes, so these names add 1,124,250 bytes of content to the server's
// folder (0 + 1 + ... + 1499).
constexpr int kManyNames = 1500;
constexpr const char* kRefusedConnectionDetail = "Failed to connect"; // libcurl's words
#endif

// Uses the steady clock, so a change of the system time during a test cannot shorten or stretch a
// measured span.
double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/**
 * An idle callback that lets a call go on for a second and then cancels it, and what it saw: the
 * times it was called and when it cancelled.
 */
class CCancelAfterASecond
{
public:
    // The returned function holds a plain pointer to this object, so the object must live as long
    // as a connection may call it. The tests replace the callback with an empty one before they
    // use the connection again.
    ftp::FtpIdleCallback Callback()
    {
        return [this] {
            m_calls.push_back(Clock::now());
            // The second runs from the first call, not from the moment the callback was set. On
            // that first call front() is the time just stored, so the span is about zero and the
            // transfer goes on.
            if (SecondsSince(m_calls.front()) < 1.0)
                return true;
            // Set on each refusal, so if the layer asked again after being told to stop, the delay
            // would be measured from the last refusal.
            m_cancelled = Clock::now();
            return false;
        };
    }

    /** The call that just returned with error was cancelled, returned at once, and called the
     *  callback about every 40 ms while it waited, not only when data came. */
    void ExpectCancelledAtOnceAfterFrequentCalls(long error) const
    {
        // Read before anything else, so that the checks below add nothing to the measured delay.
        // For the same reason the tests call this method directly after the call that was
        // cancelled.
        const auto returned = Clock::now();
        EXPECT_EQ(error, ftp::kFtpErrorCancelled);
        ASSERT_TRUE(m_cancelled);
        EXPECT_LT(std::chrono::duration<double>(returned - *m_cancelled).count(), 1.0);
        // The bound leaves room for a loaded machine and still catches a poll of a quarter second.
        std::vector<double> gaps;
        // Starts at 1 because a gap needs two calls: 26 recorded times give 25 gaps.
        for (std::size_t i = 1; i < m_calls.size(); ++i)
            gaps.push_back(std::chrono::duration<double, std::milli>(m_calls[i] - m_calls[i - 1]).count());
        // One second at 40 ms gives about 25 calls, so ten gaps leave ample room. The check also
        // guards the lines below, which need at least one gap to have a middle element.
        ASSERT_GE(gaps.size(), 10u);
        // Puts the median in the middle position without sorting the rest; with 25 gaps that is
        // index 12. A median lets a few long pauses pass on a busy machine, where a maximum would
        // fail the test.
        std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
        EXPECT_LE(gaps[gaps.size() / 2], 100.0);
    }

private:
    std::vector<Clock::time_point> m_calls;
    std::optional<Clock::time_point> m_cancelled;
};

// GoogleTest runs SetUp before the first test and TearDown after the last. The network layer is
// therefore ready before any fixture is built, which matters because FtpTest opens its session in
// a member initialiser.
class NetworkEnvironment : public testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(ftp::InitializeNetwork()); }
    void TearDown() override { ftp::ShutdownNetwork(); }
};
// Registered while the program's globals are initialised, before the tests are run. GoogleTest
// takes ownership of the object and deletes it, so nothing here may free it; the variable exists
// only to make the registration happen.
[[maybe_unused]] testing::Environment* const g_pNetwork = testing::AddGlobalTestEnvironment(new NetworkEnvironment);

// ---------------------------------------------------------------------------------------------
// Every status callback and every download of these tests goes through the few helpers below.

using Status = ftp::EFtpStatus;

/**
 * Records what a connection reports to its status callback while the recorder lives: every status
 * in order, and the size of each block received.
 */
class CStatusRecorder
{
public:
    // Keeps only a weak reference, so that recording does not prolong the connection's life. Tests
    // that drop the last owner in mid-call check that the connection is really gone afterwards,
    // which a shared pointer in here would prevent.
    explicit CStatusRecorder(const std::shared_ptr<CFtpConnection>& pConnection) : m_pConnection(pConnection)
    {
        // The callback captures this, which is why the recorder cannot be copied and why its
        // destructor has to take the callback back.
        pConnection->SetStatusCallback([this](Status status, std::uint64_t value) { Take(status, value); });
    }
    ~CStatusRecorder()
    {
        // The connection may have died before the recorder; then there is no callback left to
        // remove.
        if (const auto pConnection = m_pConnection.lock())
            pConnection->SetStatusCallback({});
    }
    CStatusRecorder(const CStatusRecorder&) = delete;
    CStatusRecorder& operator=(const CStatusRecorder&) = delete;

    const std::vector<Status>& Statuses() const { return m_statuses; }
    const std::vector<std::uint64_t>& Blocks() const { return m_blocks; }
    /** Runs after each status is recorded, in the middle of the call that reported it. */
    void OnStatus(std::function<void(Status)> onStatus) { m_onStatus = std::move(onStatus); }

private:
    // Every report of the connection arrives here, in the middle of the call that caused it. The
    // status is stored first, then the block size, and the test's own reaction runs last.
    void Take(Status status, std::uint64_t value)
    {
        m_statuses.push_back(status);
        // One entry per ResponseReceived, including blocks of zero bytes, so the number of blocks
        // equals the number of those statuses. ExpectDownloadStatuses relies on that.
        if (status == Status::ResponseReceived)
            m_blocks.push_back(value);
        else
            EXPECT_EQ(value, 0u) << "a status other than ResponseReceived carries no value";
        // Comes last so that a reaction finds its own block in Blocks().back(). The reaction may
        // close the connection or drop the last reference to it, so nothing after this touches the
        // connection.
        if (m_onStatus)
            m_onStatus(status);
    }

    std::weak_ptr<CFtpConnection> m_pConnection;
    std::vector<Status> m_statuses;
    std::vector<std::uint64_t> m_blocks;
    std::function<void(Status)> m_onStatus;
};

/** Downloads a file into localPath, created or overwritten once the server starts sending. */
bool Download(CFtpConnection& connection, const std::string& remoteName, const std::string& localPath,
              long* pError = nullptr)
{
    // The error goes through pError when the caller passes one. The helper hands back the partial
    // content too: after a failure the local file keeps what had arrived, which the interruption
    // tests read.
    return ovt::test::DownloadToPath(connection, remoteName, localPath, pError);
}

/** Downloads a file into sink, at most nMaxBytes of it. */
bool DownloadInto(CFtpConnection& connection, const std::string& remoteName, const ftp::FtpSink& sink,
                  std::uint64_t nMaxBytes, long* pError = nullptr)
{
    // The bound applies to the bytes handed to the sink; a file of exactly nMaxBytes still
    // succeeds.
    return connection.GetFile(remoteName, sink, nMaxBytes, pError);
}

/** A download reports HandleCreated, SendingRequest, RequestSent, the blocks, then HandleClosing. */
void ExpectDownloadStatuses(const std::vector<Status>& statuses, const std::vector<std::uint64_t>& blocks,
                            std::uint64_t expectedBytes)
{
    // Three statuses at the start and one at the end are fixed, so an empty file gives exactly
    // four. The check has to stop the helper, since the lines below index into the list.
    ASSERT_GE(statuses.size(), 4u);
    EXPECT_EQ(statuses[0], Status::HandleCreated);
    EXPECT_EQ(statuses[1], Status::SendingRequest);
    EXPECT_EQ(statuses[2], Status::RequestSent);
    EXPECT_EQ(statuses.back(), Status::HandleClosing);
    // Runs from the fourth status to the last but one. With 9 statuses these are numbers 3 to 7,
    // hence five blocks, which is also what the count below demands.
    for (std::size_t i = 3; i + 1 < statuses.size(); ++i)
        EXPECT_EQ(statuses[i], Status::ResponseReceived) << "status " << i;
    EXPECT_EQ(blocks.size(), statuses.size() - 4);
    // The sizes reported have to add up to the file, so a block that is reported twice or left out
    // is noticed even when the order is right.
    EXPECT_EQ(Sum(blocks), expectedBytes);
}

// ---------------------------------------------------------------------------------------------

/**
 * A TCP port on 127.0.0.1 that this test holds: listening, the system completes connections to it
 * that nobody ever answers; not listening, connections to it are refused.
 */
class CLocalPort
{
public:
    // Takes a port and keeps it until destruction, so no other program can start serving on it
    // while a test counts on silence or refusal.
    explicit CLocalPort(bool bListen)
    {
        m_socket = socket(AF_INET, kSocketType, IPPROTO_TCP);
        // The port stays zero here, which asks the system to pick a free one; tests running side
        // by side therefore do not collide.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        SocketLength length = sizeof address;
        // The order matters: bind gets the port, listen opens it when wanted, and getsockname
        // reads the chosen number back into the same address. If a step fails, the remaining ones
        // are left out and m_nPort stays 0.
        if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            (!bListen || listen(m_socket, 4) == 0) &&
            getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_nPort = ntohs(address.sin_port);
    }
    ~CLocalPort() { CloseSocket(m_socket); }
    CLocalPort(const CLocalPort&) = delete;
    CLocalPort& operator=(const CLocalPort&) = delete;

    std::string Address() const { return "127.0.0.1:" + Port(); }
    std::string Port() const { return std::to_string(m_nPort); }
    /** Whether a connection waits to be accepted. */
    bool WasContacted() const
    {
        // A listening socket counts as readable once a connection waits in its queue. Nothing here
        // accepts, so a connection stays visible however late the test asks.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(m_socket, &readable);
        // Zero time to wait: select only looks and returns at once.
        timeval none{};
        // POSIX wants the highest descriptor plus one as the first argument; Winsock ignores it.
        return select(static_cast<int>(m_socket) + 1, &readable, nullptr, nullptr, &none) > 0;
    }

private:
#ifdef _WIN32
    using Socket = SOCKET;
    using SocketLength = int;
    static constexpr int kSocketType = SOCK_STREAM;
    static void CloseSocket(Socket socket)
    {
        closesocket(socket);
    }
#else
    using Socket = int;
    using SocketLength = socklen_t;
    // Not inherited by the servers the tests start meanwhile.
    static constexpr int kSocketType = SOCK_STREAM | SOCK_CLOEXEC;
    static void CloseSocket(Socket socket)
    {
        close(socket);
    }
#endif

    Socket m_socket{};
    int m_nPort = 0;
};

// The parameterised suites take their server kinds from this list, so a kind added here runs
// through all of them.
const EFtpServerKind kServerKinds[] = {EFtpServerKind::Pyftpdlib, EFtpServerKind::Vsftpd};

// A server that cannot run here skips its cases; this says so once in the results.
TEST(FtpServerAvailability, EveryServerKindRunsHere)
{
    for (const auto kind : kServerKinds) {
        std::string reason;
        // The skip leaves the test at the first kind that cannot run, so its message names that
        // one alone.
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
    void SetUp() override
    {
        // pyftpdlib is the tests' own server: it runs wherever they do (on Windows the broker around
        // this program starts it).
        std::string reason;
        ASSERT_TRUE(CFtpServer::IsAvailable(EFtpServerKind::Pyftpdlib, &reason)) << reason;
        // The session was opened by its member initialiser, before SetUp; the helpers below use it
        // without a further check.
        ASSERT_TRUE(m_pSession);
    }

    /** The servers of this test are of this kind; a kind that cannot run here skips the test. */
    void UseServerKind(EFtpServerKind kind)
    {
        // Has to be set before a server is built, since NewServer reads it.
        m_kind = kind;
        std::string reason;
        // The macro only returns from this function. The test body is still left out, because
        // GoogleTest looks for a skip after SetUp, so call this as the last step of SetUp.
        if (!CFtpServer::IsAvailable(kind, &reason))
            GTEST_SKIP() << reason;
    }

    /** A new server with an empty folder (the one before stops); started by its Start. */
    void NewServer(const SFtpServerOptions& options = {})
    {
        // The old server goes first. Without this line make_unique would build the new one while
        // the old one still ran, because the assignment releases it only afterwards.
        m_pServer.reset();
        m_pServer = std::make_unique<CFtpServer>(m_kind, options);
    }

    void StartServer(const SFtpServerOptions& options = {})
    {
        // Building and starting are separate steps so that the folder is complete before the first
        // client can see it.
        NewServer(options);
        // RandomBytes gives the same bytes for the same length and seed. Tests therefore compare
        // downloads with RandomBytes(1000, 2) instead of keeping a copy.
        const std::pair<const char*, std::string> files[] = {
            {"root-update.exe", "12345"},
            {"pub/020813-update.exe", m_strBig},
            {"pub/021001-update.exe", RandomBytes(1000, 2)},
            {"pub/zero-update.exe", ""},
            {"pub/readme.txt", "not an update"},
            {"pub/x-update.exe/inside", "a folder that matches the mask"},
            {"pub/sub/inner-update.exe", "inner"},
        };
        // A failed assertion in here ends this helper, not the test that called it; the test then
        // fails at its own first check of the connection.
        for (const auto& [name, content] : files)
            ASSERT_TRUE(m_pServer->WriteFile(name, content)) << name;
        ASSERT_TRUE(m_pServer->MakeFolder("empty"));
        std::string error;
        ASSERT_TRUE(m_pServer->Start(&error)) << error;
    }

    std::shared_ptr<CFtpConnection> Connect(bool passive = true, const std::string& user = {},
                                            const std::string& password = {}, long* pError = nullptr,
                                            const SFtpTimeouts& timeouts = {})
    {
        // Returns a null pointer when the login fails, so tests assert the result before using it.
        // An empty user name means the anonymous login, as the server's log shows with "USER
        // anonymous".
        return m_pSession->Connect(m_pServer->Address(), user, password, passive, pError, timeouts);
    }

    std::vector<SFtpEntry> List(CFtpConnection& connection, const std::string& mask, bool* pFound = nullptr,
                                long* pError = nullptr)
    {
        // Collects entries in the order the server's listing gave them. A listing without a match
        // and one that failed both return an empty vector; only pFound and pError tell a caller
        // more.
        std::vector<SFtpEntry> entries;
        const bool found = connection.FindFiles(
            mask, [&](const SFtpEntry& entry) { entries.push_back(entry); }, pError);
        if (pFound)
            *pFound = found;
        return entries;
    }

    bool Sent(const std::string& command) const
    {
        // Compares whole command lines, arguments included: "RETR a" is not found by asking for
        // "RETR". To look for a command whatever its argument, the tests compare the beginnings of
        // the lines themselves.
        const auto commands = m_pServer->Commands();
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }

    std::string LocalPath(const std::string& name) const { return m_sandbox.Path(name); }

    // Members are destroyed in reverse order, so the session goes first, then the server, and the
    // sandbox with the local files last.
    CSandbox m_sandbox;
    // Kept as a member because many tests compare a download, or the beginning of one, with these
    // bytes. Its seed differs from that of the 1000-byte file, so the two contents cannot be taken
    // for each other.
    std::string m_strBig = RandomBytes(kBigSize, 1);
    EFtpServerKind m_kind = EFtpServerKind::Pyftpdlib;
    std::unique_ptr<CFtpServer> m_pServer;
    std::unique_ptr<CInternetSession> m_pSession = CInternetSession::Open("OVTHotlist tests");
};

/** A test against each kind of server. */
template <typename TParam> class FtpKindTest : public FtpTest, public testing::WithParamInterface<TParam>
{
protected:
    void SetUp() override
    {
        // A failed assertion in the base class only returns from the base's SetUp, hence the check
        // below before going on.
        FtpTest::SetUp();
        if (!HasFatalFailure())
            UseServerKind(KindOf(this->GetParam()));
    }

private:
    // Overloads pick the kind out of the parameter: it is either the kind itself or the first
    // element of a pair whose second element is the suite's own case.
    static EFtpServerKind KindOf(EFtpServerKind kind) { return kind; }
    template <typename TCase> static EFtpServerKind KindOf(const std::tuple<EFtpServerKind, TCase>& param)
    {
        return std::get<0>(param);
    }
};

using FtpServerTest = FtpKindTest<EFtpServerKind>;

// The kind's name becomes the end of the test name, so a failure tells at once which server it
// happened with.
INSTANTIATE_TEST_SUITE_P(Servers, FtpServerTest, testing::ValuesIn(kServerKinds),
                         [](const auto& info) { return std::string(CFtpServer::KindName(info.param)); });

// ---------------------------------------------------------------------------------------------
// The whole path of an update check, against each server, passive and active.

class FtpModeTest : public FtpKindTest<std::tuple<EFtpServerKind, bool>>
{
protected:
    // The second half of the parameter pair; with two kinds the suite runs four times.
    bool Passive() const { return std::get<1>(GetParam()); }
};

TEST_P(FtpModeTest, ChangesFolderListsAndDownloadsOverOneControlConnection)
{
    StartServer();
    long error = 0;
    const auto connection = Connect(Passive(), {}, {}, &error);
    ASSERT_TRUE(connection) << "error " << error;

    // An absolute path. The changes that follow also use relative ones, and each depends on the
    // folder reached before it.
    ASSERT_EQ(connection->SetCurrentDirectory("/pub", &error), EDirResult::Changed) << "error " << error;
    bool found = false;
    auto entries = List(*connection, "*-update.exe", &found, &error);
    ASSERT_TRUE(found) << "error " << error;
    std::map<std::string, SFtpEntry> byName;
    for (const auto& entry : entries)
        byName[entry.name] = entry;
    // The folder x-update.exe belongs to the result: the listing filters by name alone, and the
    // caller tells folders from files by bDirectory. readme.txt and sub do not fit the mask.
    ASSERT_EQ(Names(entries),
              (std::set<std::string>{"020813-update.exe", "021001-update.exe", "zero-update.exe", "x-update.exe"}));
    // Indexing the map would create a missing entry silently; the assertion above has made sure
    // that these names exist.
    EXPECT_FALSE(byName["020813-update.exe"].bDirectory);
    EXPECT_EQ(byName["020813-update.exe"].nSize, kBigSize);
    EXPECT_EQ(byName["021001-update.exe"].nSize, 1000u);
    EXPECT_EQ(byName["zero-update.exe"].nSize, 0u);
    EXPECT_TRUE(byName["x-update.exe"].bDirectory);

    // Relative to the folder reached before.
    ASSERT_EQ(connection->SetCurrentDirectory("sub", &error), EDirResult::Changed) << "error " << error;
    EXPECT_EQ(Names(List(*connection, "*-update.exe")), std::set<std::string>{"inner-update.exe"});
    ASSERT_EQ(connection->SetCurrentDirectory("/pub", &error), EDirResult::Changed) << "error " << error;

    {
        // Lives only in this block, so the later steps of the test are not recorded and the
        // callback is taken back right after the download.
        const CStatusRecorder recorder(connection);
        ASSERT_TRUE(Download(*connection, "020813-update.exe", LocalPath("download.exe"), &error)) << "error " << error;
        EXPECT_EQ(CSandbox::ReadFile(LocalPath("download.exe")), m_strBig);
        ExpectDownloadStatuses(recorder.Statuses(), recorder.Blocks(), kBigSize);
    }

    // Four changes of folder and listing and a download of 3 MiB must all share the first login. A
    // second control connection would mean that the folder reached earlier could be lost in
    // between.
    EXPECT_EQ(m_pServer->ControlConnections(), 1) << testing::PrintToString(m_pServer->Commands());
    const auto commands = m_pServer->Commands();
    // Counts the login itself, which would also catch a second login over the same connection.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "USER anonymous"), 1) << testing::PrintToString(commands);
    EXPECT_TRUE(Sent("CWD /pub"));
    EXPECT_TRUE(Sent("RETR 020813-update.exe"));
    // EPSV or PASV in passive mode, EPRT or PORT in active mode, and never the other kind.
    const auto sent = [&](const char* command) {
        // Compares beginnings because EPRT and PORT carry an address after the command.
        return std::any_of(commands.begin(), commands.end(),
                           [&](const std::string& line) { return line.starts_with(command); });
    };
    // Compared with the mode in both directions: passive commands must appear in passive mode and
    // must be absent in active mode, and the line below says the same the other way round.
    EXPECT_EQ(sent("EPSV") || sent("PASV"), Passive());
    EXPECT_EQ(sent("EPRT") || sent("PORT"), !Passive());
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpModeTest, testing::Combine(testing::ValuesIn(kServerKinds), testing::Bool()),
                         [](const auto& info) {
                             // Joins the kind and the mode, as in a kind's name followed by
                             // "Passive"; names have to be unique within the suite.
                             return std::string(CFtpServer::KindName(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) ? "Passive" : "Active");
                         });

// ---------------------------------------------------------------------------------------------
// Logins, folders, listings, downloads and sizes, against each server.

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
    // An empty user name asks for the anonymous login. The last case shows that such a login is
    // refused like any other when the server does not allow it.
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
        // Each case gets a server of its own, so the command log read below holds only the
        // commands of that login.
        StartServer(options);
        // Created before the login, since it can only hold messages logged while it lives.
        const CLogSinkCapture log("ovt.ftp");
        long error = 0;
        const auto connection = Connect(true, testCase.user, testCase.password, &error);
        EXPECT_EQ(connection != nullptr, testCase.bConnects) << "error " << error;
        if (!testCase.bConnects) {
            // A refusal by the server has a code of its own, distinct from a server that cannot be
            // reached.
            EXPECT_EQ(error, kLoginDenied);
            EXPECT_TRUE(log.Contains("login refused")) << testing::PrintToString(log.Messages());
        }
        // Looks at the first character: an empty user name must travel as "anonymous", any other
        // unchanged. The command is expected even for refused logins, because the server has to
        // see the name before it can refuse it.
        const std::string user = std::string("USER ") + (*testCase.user ? testCase.user : "anonymous");
        EXPECT_TRUE(Sent(user)) << testing::PrintToString(m_pServer->Commands());
        // The password never travels in the clear into any log of ours.
        for (const auto& command : m_pServer->Commands())
            EXPECT_EQ(command.find("s3cret"), std::string::npos) << command;
        for (const auto& message : log.Messages())
            EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
        m_pServer.reset();
    }
}

// SetCurrentDirectory tells two failures apart: ServerRefused, after which the connection stands
// where it stood, and Failed, for paths that are not sent and for broken connections.
TEST_P(FtpServerTest, FolderTheServerRefusesLeavesTheCurrentFolder)
{
    StartServer();
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    // An absolute and a relative path that do not exist, a file in place of a folder, and a path
    // whose first part does exist. With the last one, a change made piece by piece would have to
    // be undone.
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
    // The listing below must show sub's file. A fallback to the login folder would show
    // root-update.exe instead.
    EXPECT_EQ(connection->SetCurrentDirectory("missing"), EDirResult::ServerRefused);
    EXPECT_EQ(Names(List(*connection, "*-update.exe")), std::set<std::string>{"inner-update.exe"});
}

// FTP commands end at a line break, so a name that contains one would reach the server as two
// commands. The layer has to reject such names itself, in each call that takes a path.
TEST_P(FtpServerTest, PathThatCouldCarryAnotherCommandFailsWithoutReachingTheServer)
{
    StartServer();
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    long error = 0;
    // Sent as it stands, this would read as a change to pub followed by the deletion of a file
    // that does exist in the login folder.
    EXPECT_EQ(connection->SetCurrentDirectory("pub\r\nDELE root-update.exe", &error), EDirResult::Failed);
    EXPECT_EQ(error, kMalformed);
    EXPECT_FALSE(Download(*connection, "x\r\nDELE root-update.exe", LocalPath("x"), &error));
    EXPECT_EQ(error, kMalformed);
    // A bare line feed, without the carriage return, has to be rejected as well.
    EXPECT_EQ(connection->GetFileSize("x\nDELE root-update.exe", &error), std::nullopt);
    EXPECT_EQ(error, kMalformed);
    for (const auto& command : m_pServer->Commands())
        EXPECT_EQ(command.find("DELE"), std::string::npos) << command;
    // Proves two things at once: the file was not deleted, and the connection is still usable
    // after the rejected calls.
    EXPECT_EQ(Names(List(*connection, "*-update.exe")), std::set<std::string>{"root-update.exe"});
}

TEST_P(FtpServerTest, ChangingFolderOnADeadServerFailsRatherThanBeingRefused)
{
    StartServer();
    const auto connection = Connect(true, {}, {}, nullptr, ShortFtpTimeouts());
    ASSERT_TRUE(connection);
    // Killed after the login, so the connection object still believes in its server when the
    // change of folder begins.
    m_pServer->Kill();
    long error = 0;
    EXPECT_EQ(connection->SetCurrentDirectory("/pub", &error), EDirResult::Failed);
    EXPECT_NE(error, 0);
    // A caller may go on after a refusal but not after a lost server, so the two must not share a
    // code.
    EXPECT_NE(error, kAccessDenied);
}

TEST_P(FtpServerTest, MasksMatchStarAndQuestionMarkIgnoringLetterCase)
{
    StartServer();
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
        // A listing that worked but held no match returns false with the not-found code; the "?"
        // case is one, since no name here has just one character.
        EXPECT_EQ(found, !testCase.names.empty());
        if (!found) {
            EXPECT_EQ(error, kNotFound);
        }
    }
    // A listing of another folder came back to the current one.
    EXPECT_EQ(Names(List(*connection, "*.txt")), std::set<std::string>{"readme.txt"});
}

TEST_P(FtpServerTest, EmptyFolderHasNoMatch)
{
    StartServer();
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->SetCurrentDirectory("/empty"), EDirResult::Changed);
    // Starts as true, so the check below fails if the call leaves the variable untouched.
    bool found = true;
    long error = 0;
    EXPECT_TRUE(List(*connection, "*-update.exe", &found, &error).empty());
    EXPECT_FALSE(found);
    EXPECT_EQ(error, kNotFound);
}

TEST_P(FtpServerTest, HostileNamesInTheListingArriveAsTheyAre)
{
    NewServer();
    // The sizes of the named entries differ, so a size attached to the wrong name is noticed. Each
    // name is given as raw bytes and must come back byte for byte, without any conversion.
    std::map<std::string, std::uint64_t> expected = {
        {"\xE9t\xE9-update.exe", 1},  // Latin-1 bytes, not UTF-8
        {"\xC3\xBC-update.exe", 2},   // UTF-8
        {"%41%2F?#-update.exe", 3},   // what a URL would read differently
        {"[set]*-update.exe", 4},     // wildcard characters of its own
        {"c:\\dir\\x-update.exe", 5}, // what a Windows path would read differently
        {std::string(240, 'L') + "-update.exe", 6},
#ifndef _WIN32
        // Wine's WinINet ends a name at its first blank.
        {"a b-update.exe", 7},
        {"a -> b-update.exe", 8},
        {"trailing space ", 9},
#endif
    };
    for (int i = 0; i < kManyNames; ++i)
        expected["many-" + std::to_string(i) + "-update.exe"] = static_cast<std::uint64_t>(i);
    // Each file gets as many bytes as the map says, so the expected listing and the folder's
    // content come from one source.
    for (const auto& [name, size] : expected)
        ASSERT_TRUE(m_pServer->WriteFile(name, std::string(size, 'x'))) << name;
    std::string startError;
    ASSERT_TRUE(m_pServer->Start(&startError)) << startError;
    const auto connection = Connect();
    ASSERT_TRUE(connection);

    std::map<std::string, std::uint64_t> listed;
    for (const auto& entry : List(*connection, "*"))
        listed[entry.name] = entry.nSize;
    // Compares whole maps, so a missing name, an extra one and a wrong size all fail here.
    EXPECT_EQ(listed, expected);
    // A name with wildcard characters of its own is matched by them only as a mask.
    EXPECT_EQ(Names(List(*connection, "[set]*")), std::set<std::string>{"[set]*-update.exe"});
    // The name's bytes fetch the file.
    long error = 0;
    // The name goes back to the server exactly as the listing delivered it, a Latin-1 byte
    // sequence that is not valid UTF-8.
    EXPECT_TRUE(Download(*connection, "\xE9t\xE9-update.exe", LocalPath("latin.exe"), &error)) << error;
    EXPECT_EQ(CSandbox::ReadFile(LocalPath("latin.exe")), "x");
    // vsftpd logs bytes it takes for unprintable as '?': only pyftpdlib's log shows what travelled.
    if (m_kind == EFtpServerKind::Pyftpdlib) {
        EXPECT_TRUE(Sent("RETR \xE9t\xE9-update.exe")) << testing::PrintToString(m_pServer->Commands());
    }
}

TEST_P(FtpServerTest, DownloadOverwritesAnExistingFileAndCreatesNewOnesPrivate)
{
    StartServer();
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->SetCurrentDirectory("/pub"), EDirResult::Changed);

    // 6,291,702 bytes of old content. If the download wrote over the start without cutting the
    // file, most of the old content would remain behind the 1000 new bytes.
    m_sandbox.WriteFile("existing.exe", std::string(kBigSize * 2, 'o'));
    long error = 0;
    ASSERT_TRUE(Download(*connection, "021001-update.exe", LocalPath("existing.exe"), &error)) << error;
    EXPECT_EQ(CSandbox::ReadFile(LocalPath("existing.exe")), RandomBytes(1000, 2));

    ASSERT_TRUE(Download(*connection, "021001-update.exe", LocalPath("new.exe"), &error)) << error;
    EXPECT_EQ(CSandbox::ReadFile(LocalPath("new.exe")), RandomBytes(1000, 2));
#ifndef _WIN32
    struct stat info
    {
    };
    ASSERT_EQ(stat(LocalPath("new.exe").c_str(), &info), 0);
    // Only the owner may read and write, and nobody may execute.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif

    // An empty file is created too, without a block.
    const CStatusRecorder recorder(connection);
    ASSERT_TRUE(Download(*connection, "zero-update.exe", LocalPath("zero.exe"), &error)) << error;
    EXPECT_EQ(CSandbox::ReadFile(LocalPath("zero.exe")), "");
    // Zero blocks means exactly the four fixed statuses, so the file was created without any data
    // to trigger it.
    ExpectDownloadStatuses(recorder.Statuses(), recorder.Blocks(), 0);
}

TEST_P(FtpServerTest, MissingRemoteFileFailsAndLeavesTheLocalFileAlone)
{
    StartServer();
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    m_sandbox.WriteFile("kept.exe", "previous content");
    {
        const CStatusRecorder recorder(connection);
        long error = 0;
        // The local file is opened only when the server starts sending. A refused request comes
        // before that, which is why the old content survives.
        EXPECT_FALSE(Download(*connection, "no-such-update.exe", LocalPath("kept.exe"), &error));
        EXPECT_EQ(error, kNotFound);
        EXPECT_EQ(CSandbox::ReadFile(LocalPath("kept.exe")), "previous content");
        EXPECT_EQ(Sum(recorder.Blocks()), 0u) << "no data arrived";
        ASSERT_FALSE(recorder.Statuses().empty());
        // Only the first and the last status are fixed for a failed download; how far the request
        // got in between is left open.
        EXPECT_EQ(recorder.Statuses().front(), Status::HandleCreated);
        EXPECT_EQ(recorder.Statuses().back(), Status::HandleClosing);
    }
    // The connection goes on working.
    long error = 0;
    EXPECT_TRUE(Download(*connection, "root-update.exe", LocalPath("root.exe"), &error)) << error;
}

TEST_P(FtpServerTest, SizeIsTheServersAndAMissingFileHasNone)
{
    StartServer();
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->SetCurrentDirectory("/pub"), EDirResult::Changed);
    // After a listing too, which leaves the transfer type at ASCII.
    EXPECT_FALSE(List(*connection, "*").empty());
    long error = 0;
    // The size of a file can depend on the transfer type, and servers may refuse the question
    // while the type is ASCII. The call has to get a binary size whatever ran before it.
    EXPECT_EQ(connection->GetFileSize("020813-update.exe", &error), std::optional<std::uint64_t>(kBigSize)) << error;
    // An empty file has the size 0, which is a value; only a missing file gives no value at all.
    EXPECT_EQ(connection->GetFileSize("zero-update.exe", &error), std::optional<std::uint64_t>(0)) << error;
    EXPECT_EQ(connection->GetFileSize("no-such-update.exe", &error), std::nullopt);
    EXPECT_EQ(error, kNotFound);
    // The connection goes on working.
    EXPECT_EQ(Names(List(*connection, "021001-update.exe")), std::set<std::string>{"021001-update.exe"});
}

// Two different limits end a download into a sink: the bound given by the caller and the sink's
// own refusal. Each has its own error code, so a caller can tell an oversized file from a failing
// disk.
TEST_P(FtpServerTest, DownloadIntoASinkStopsAtItsBoundOrWhenTheSinkFails)
{
    StartServer();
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
    // The bound is inclusive: kBigSize bytes pass, while kBigSize - 1 fails. UINT64_MAX stands for
    // a sink that does not refuse, so that only the bound can end those cases.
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
            // Refuses before appending, so received holds whole blocks only. With 100,000
            // accepted, a block that would cross that mark is dropped completely and the download
            // ends.
            if (received.size() + length > testCase.nSinkAccepts)
                return false;
            received.append(data, length);
            return true;
        };
        long error = 0;
        const bool ok = DownloadInto(*connection, "020813-update.exe", sink, testCase.nMaxBytes, &error);
        EXPECT_EQ(ok, testCase.nExpectedError == 0);
        EXPECT_EQ(error, testCase.nExpectedError);
        // Never more than the bound, and what arrived is the file's start.
        EXPECT_LE(received.size(), testCase.nMaxBytes);
        // Also true of the failed cases: whatever the sink got must be an unbroken beginning of
        // the file.
        EXPECT_EQ(received, m_strBig.substr(0, received.size()));
        if (ok) {
            EXPECT_EQ(received.size(), kBigSize);
        }
    }
    // The connection goes on working.
    long error = 0;
    EXPECT_TRUE(Download(*connection, "021001-update.exe", LocalPath("after.exe"), &error)) << error;
    EXPECT_EQ(CSandbox::ReadFile(LocalPath("after.exe")), RandomBytes(1000, 2));
}

// ---------------------------------------------------------------------------------------------
// A slow download interrupted from its callbacks, or by its server.

/** How the test reacts to the first block of a throttled download. */
enum class EReaction
{
    Close,         ///< closes the connection
    CloseAndLetGo, ///< closes the connection and drops the only reference to it
    KillServer,    ///< kills the server
    PauseServer,   ///< stops the server, which then answers nothing
    CallAgain,     ///< calls the connection again from inside the callback
};

// The name serves as the end of the test name and as the text printed for the parameter.
struct SReactionCase
{
    const char* name;
    EReaction reaction;
    long nExpectedError; ///< 0: any error but a cancel
};

// GoogleTest finds this function by its name and the argument's type. Without it a failing test
// would print the parameter as raw bytes.
void PrintTo(const SReactionCase& reaction, std::ostream* pOut)
{
    *pOut << reaction.name;
}

using FtpInterruptTest = FtpKindTest<std::tuple<EFtpServerKind, SReactionCase>>;

TEST_P(FtpInterruptTest, ThrottledDownloadEndsWithoutHangingWhenInterruptedInTheCallback)
{
    const SReactionCase& testCase = std::get<1>(GetParam());
    SFtpServerOptions options;
    // Keeps the transfer running for about 48 seconds, so the reaction to the first block comes
    // long before the end of the file.
    options.nThrottleBytesPerSecond = kThrottle;
    StartServer(options);
    auto connection = Connect(true, {}, {}, nullptr, ShortFtpTimeouts());
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->SetCurrentDirectory("/pub"), EDirResult::Changed);
    // Shows later whether the connection was really destroyed, without keeping it alive itself.
    const std::weak_ptr<CFtpConnection> watcher = connection;
    // One of the reactions empties the shared pointer during the call, so the test works through
    // this raw pointer. It is valid only as long as the connection lives.
    CFtpConnection* const pConnection = connection.get();

    CStatusRecorder recorder(connection);
    long nestedError = 0;
    bool bReacted = false;
    // Runs inside Download, on the connection's own call stack. Reading Blocks().back() is
    // possible because Take has stored the block before it calls this.
    recorder.OnStatus([&](Status status) {
        // React once, to the first block that brought data (a slow server also gets empty ones).
        if (status != Status::ResponseReceived || recorder.Blocks().back() == 0 || bReacted)
            return;
        bReacted = true;
        switch (testCase.reaction) {
        case EReaction::Close:
            pConnection->Close();
            break;
        case EReaction::CloseAndLetGo:
            // After the reset nobody outside owns the connection, although its download is still
            // on the stack. It has to survive until Download has returned.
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
            // The connection is busy with the download, so the nested call must fail at once. The
            // download itself is not disturbed by it, which is why the connection is closed
            // explicitly afterwards.
            EXPECT_FALSE(pConnection->FindFiles(
                "*", [](const SFtpEntry&) {}, &nestedError));
            pConnection->Close();
            break;
        }
    });
    const auto start = Clock::now();
    long error = 0;
    EXPECT_FALSE(Download(*pConnection, "020813-update.exe", LocalPath("partial.exe"), &error));
    // Well below the 48 seconds of the whole file, so a download that ran on after the reaction
    // would be caught.
    EXPECT_LT(SecondsSince(start), 20.0);
    if (testCase.nExpectedError) {
        EXPECT_EQ(error, testCase.nExpectedError);
    } else {
        // How a killed server is noticed depends on the moment, so any error will do except a
        // cancel, which would blame the caller.
        EXPECT_TRUE(error != 0 && error != ftp::kFtpErrorCancelled) << "error " << error;
    }
    if (testCase.reaction == EReaction::CallAgain) {
        EXPECT_EQ(nestedError, kRecursiveCall);
    }
    if (testCase.reaction == EReaction::PauseServer)
        m_pServer->Resume();

    // Far less than the file arrived, and what did stays in the file.
    const auto partial = CSandbox::ReadFile(LocalPath("partial.exe"));
    // The file exists because at least one block with data came before the reaction.
    ASSERT_TRUE(partial);
    EXPECT_LT(partial->size(), kBigSize);
    // Each byte that was reported has reached the file, including the block during which the
    // reaction ran.
    EXPECT_EQ(partial->size(), Sum(recorder.Blocks()));
    EXPECT_EQ(*partial, m_strBig.substr(0, partial->size()));

    // Has to return here: the connection is gone and pConnection points to nothing, so the checks
    // below must not run for this case.
    if (testCase.reaction == EReaction::CloseAndLetGo) {
        EXPECT_TRUE(watcher.expired());
        return;
    }
    if (error == ftp::kFtpErrorCancelled) {
        // Close reported HandleClosing from inside the call, and nothing came after it.
        EXPECT_EQ(recorder.Statuses().back(), Status::HandleClosing);
        EXPECT_TRUE(pConnection->IsClosed());
        // A closed connection does not open itself again: later calls fail with the same code as
        // the one that was interrupted.
        EXPECT_EQ(pConnection->SetCurrentDirectory("/pub", &error), EDirResult::Failed);
        EXPECT_EQ(error, ftp::kFtpErrorCancelled);
    }
}

// An expected error of 0 means any error but a cancel. In PauseServer the connection stays open
// and silent, so the short time-outs have to end the wait.
const SReactionCase kReactions[] = {
    {"Close", EReaction::Close, ftp::kFtpErrorCancelled},
    {"CloseAndLetGo", EReaction::CloseAndLetGo, ftp::kFtpErrorCancelled},
    {"CallAgain", EReaction::CallAgain, ftp::kFtpErrorCancelled},
    {"KillServer", EReaction::KillServer, 0},
    {"PauseServer", EReaction::PauseServer, kTimedOut},
};

// Two kinds with five reactions each make ten tests.
INSTANTIATE_TEST_SUITE_P(Servers, FtpInterruptTest,
                         testing::Combine(testing::ValuesIn(kServerKinds), testing::ValuesIn(kReactions)),
                         [](const auto& info) {
                             return std::string(CFtpServer::KindName(std::get<0>(info.param))) +
                                    std::get<1>(info.param).name;
                         });

TEST_P(FtpServerTest, DownloadSlowerThanItsBoundEndsWithATimeOut)
{
    SFtpServerOptions options;
    options.nThrottleBytesPerSecond = kThrottle;
    StartServer(options);
    // Only the overall bound is short: a busy machine may hold the throttled server back for a while.
    SFtpTimeouts timeouts;
    // The time allowed is this base plus the bytes allowed divided by the minimum rate. A slow but
    // steady server does not trip a bound on single answers, so only this sum can end the
    // download.
    timeouts.transferBase = std::chrono::seconds(1);
    timeouts.nMinimumRate = 1024 * 1024;
    const auto connection = Connect(true, {}, {}, nullptr, timeouts);
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->SetCurrentDirectory("/pub"), EDirResult::Changed);
    // 1 s + 3 MiB at 1 MiB/s allowed; at 64 KiB/s the file would take most of a minute.
    std::uint64_t received = 0;
    // Accepts everything, so neither the sink nor the size bound can be what ends the download.
    const ftp::FtpSink sink = [&](const char*, std::size_t length) {
        received += length;
        return true;
    };
    const auto start = Clock::now();
    long error = 0;
    EXPECT_FALSE(DownloadInto(*connection, "020813-update.exe", sink, kBigSize, &error));
    EXPECT_EQ(error, kTimedOut);
    // The lower limit shows that the size counts as well: the base alone would have ended the
    // download after one second. By the fourth second roughly 256 KiB have come at this rate.
    EXPECT_GT(SecondsSince(start), 3.5);
    EXPECT_LT(SecondsSince(start), 10.0);
    EXPECT_GT(received, 0u);
    EXPECT_LT(received, kBigSize);
}

TEST_P(FtpServerTest, ListingOfAServerThatFellSilentEndsAtItsTimeBound)
{
    StartServer();
    // The listing's own bound ends the wait, well before the bound of a single server answer.
    SFtpTimeouts timeouts = ShortFtpTimeouts();
    // Two seconds against eight for a single answer, so the message about the time bound can only
    // come from the listing's own limit.
    timeouts.listing = std::chrono::seconds(2);
    timeouts.serverResponse = std::chrono::seconds(8);
    const auto connection = Connect(true, {}, {}, nullptr, timeouts);
    ASSERT_TRUE(connection);
    // A paused server keeps its connections open but sends nothing, unlike a killed one, whose
    // connections break.
    m_pServer->Pause();
    const CLogSinkCapture log("ovt.ftp");
    const auto start = Clock::now();
    bool found = true;
    long error = 0;
    EXPECT_TRUE(List(*connection, "*", &found, &error).empty());
    EXPECT_FALSE(found);
    EXPECT_EQ(error, kTimedOut);
    EXPECT_LT(SecondsSince(start), 10.0);
    EXPECT_TRUE(log.Contains("time bound")) << testing::PrintToString(log.Messages());
    // Once the server answers again, the connection logs in anew and lists.
    m_pServer->Resume();
    EXPECT_EQ(Names(List(*connection, "*-update.exe")), std::set<std::string>{"root-update.exe"});
}

TEST_P(FtpServerTest, IdleCallbackRunsWhileASlowDownloadWaitsAndCancelsItAtOnce)
{
    SFtpServerOptions options;
    options.nThrottleBytesPerSecond = kThrottle;
    StartServer(options);
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->SetCurrentDirectory("/pub"), EDirResult::Changed);
    CCancelAfterASecond idle;
    // The callback refers to idle, so it is replaced by an empty one further down, before the
    // connection is used again.
    connection->SetIdleCallback(idle.Callback());
    const CStatusRecorder recorder(connection);
    long error = 0;
    EXPECT_FALSE(Download(*connection, "020813-update.exe", LocalPath("slow.exe"), &error));
    idle.ExpectCancelledAtOnceAfterFrequentCalls(error);
    // Some of the file came, in order, and the download ended as every download does.
    const auto partial = CSandbox::ReadFile(LocalPath("slow.exe"));
    ASSERT_TRUE(partial);
    EXPECT_GT(partial->size(), 0u);
    EXPECT_LT(partial->size(), kBigSize);
    EXPECT_EQ(*partial, m_strBig.substr(0, partial->size()));
    // A cancelled download reports the same sequence as a complete one, only with fewer blocks.
    // HandleClosing still comes last.
    ExpectDownloadStatuses(recorder.Statuses(), recorder.Blocks(), partial->size());

    // The connection goes on working once the caller no longer cancels.
    connection->SetIdleCallback({});
    long sizeError = 0;
    EXPECT_EQ(connection->GetFileSize("021001-update.exe", &sizeError), std::optional<std::uint64_t>(1000))
        << sizeError;
}

// The caller may drop its reference from inside a callback. The connection must then finish the
// running call and go away when that call returns, neither earlier nor later.
TEST_P(FtpServerTest, OwnerLettingGoDuringADownloadKeepsTheConnectionUntilTheCallReturns)
{
    StartServer();
    auto connection = Connect();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->SetCurrentDirectory("/pub"), EDirResult::Changed);
    const std::weak_ptr<CFtpConnection> watcher = connection;
    CFtpConnection* const pConnection = connection.get();
    CStatusRecorder recorder(connection);
    recorder.OnStatus([&](Status status) {
        // Fires for each block, but only the first one matters: resetting an empty pointer does
        // nothing.
        if (status == Status::ResponseReceived)
            connection.reset();
    });
    long error = 0;
    EXPECT_TRUE(Download(*pConnection, "020813-update.exe", LocalPath("whole.exe"), &error)) << error;
    // Checked directly after the call, so a reference kept anywhere would fail the test.
    EXPECT_TRUE(watcher.expired());
    EXPECT_EQ(CSandbox::ReadFile(LocalPath("whole.exe")), m_strBig);
    // The end of the download reported HandleClosing, and then the end of the connection once more.
    std::vector<Status> statuses = recorder.Statuses();
    // Removing the last element needs a list that is not empty. The recorded end is HandleClosing
    // twice, once for the download and once for the connection; without the second, the rest must
    // be a normal download.
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), Status::HandleClosing);
    statuses.pop_back();
    ExpectDownloadStatuses(statuses, recorder.Blocks(), kBigSize);
}

TEST_P(FtpServerTest, ClosedConnectionRefusesEveryCallAndReportsItsClosingOnce)
{
    StartServer();
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    const CStatusRecorder recorder(connection);
    connection->Close();
    // Closing twice is allowed and has to stay silent the second time.
    connection->Close();
    EXPECT_TRUE(connection->IsClosed());
    EXPECT_EQ(recorder.Statuses(), std::vector<Status>{Status::HandleClosing});

    long error = 0;
    EXPECT_EQ(connection->SetCurrentDirectory("/pub", &error), EDirResult::Failed);
    EXPECT_EQ(error, ftp::kFtpErrorCancelled);
    // Set back before each call, so that the code checked afterwards cannot be left over from the
    // previous one.
    error = 0;
    EXPECT_FALSE(connection->FindFiles(
        "*", [](const SFtpEntry&) { ADD_FAILURE(); }, &error));
    EXPECT_EQ(error, ftp::kFtpErrorCancelled);
    error = 0;
    EXPECT_FALSE(Download(*connection, "root-update.exe", LocalPath("root.exe"), &error));
    EXPECT_EQ(error, ftp::kFtpErrorCancelled);
    // The refusal comes before the local file is opened, so no empty file is left behind.
    EXPECT_FALSE(CSandbox::ReadFile(LocalPath("root.exe")));
    // The refused calls report nothing: the one status is still that of the first Close.
    EXPECT_EQ(recorder.Statuses().size(), 1u);
}

TEST_P(FtpServerTest, WellFormedServerSettingsReachTheServer)
{
    StartServer();
    long error = 0;
    // A host name in place of an address, followed by the port.
    EXPECT_TRUE(m_pSession->Connect("localhost:" + std::to_string(m_pServer->Port()), {}, {}, true, &error)) << error;
    // A scheme for plain FTP in any letter case, and a trailing '/'.
    for (const std::string scheme : {"", "ftp://", "FTP://", "Ftp://"}) {
        // Four schemes with two endings make eight logins; the returned connections are temporary
        // and end with each statement.
        for (const std::string end : {"", "/"}) {
            const std::string server = scheme + m_pServer->Address() + end;
            EXPECT_TRUE(m_pSession->Connect(server, {}, {}, true, &error)) << server << " error " << error;
        }
    }
    // An IPv6 literal in brackets gets as far as the network (nothing listens there, or the
    // machine has no IPv6).
    EXPECT_FALSE(m_pSession->Connect("[::1]:" + std::to_string(ovt::test::FindFreePort()), {}, {}, true, &error,
                                     ShortFtpTimeouts()));
    EXPECT_NE(error, kMalformed);
}

// ---------------------------------------------------------------------------------------------
// Servers that are not there, do not answer, or are not a server setting at all.

TEST_F(FtpTest, ServerThatNeverAnswersFailsConnectWithATimeOut)
{
    // The system completes the connection by itself, so connecting succeeds and the client then
    // waits for a greeting that does not come. This tests the wait for an answer, not the wait for
    // a connection.
    const CLocalPort silent(true);
    const auto start = Clock::now();
    long error = 0;
    EXPECT_FALSE(m_pSession->Connect(silent.Address(), {}, {}, true, &error, ShortFtpTimeouts()));
    EXPECT_EQ(error, kTimedOut);
    EXPECT_LT(SecondsSince(start), 10.0);
    EXPECT_TRUE(silent.WasContacted());
}

TEST_F(FtpTest, PortWithoutServerFailsConnect)
{
    // Bound but not listening, so the system refuses connections at once. That is why the call
    // below can do with the default time-outs.
    const CLocalPort closed(false);
    const CLogSinkCapture log("ovt.ftp");
    long error = 0;
    EXPECT_FALSE(m_pSession->Connect(closed.Address(), {}, {}, true, &error));
    EXPECT_EQ(error, kCouldNotConnect);
    EXPECT_TRUE(log.Contains("connecting failed: connection refused")) << testing::PrintToString(log.Messages());
}

TEST_F(FtpTest, ServerSettingThatIsNotAHostAndPortFailsBeforeAnythingIsSent)
{
    const CLocalPort silent(true);
    const std::string port = silent.Port();
    // Many entries carry the port of the listening socket, so a lenient parser that used only part
    // of the text would connect there and be noticed at the end. 65536 is one above the highest
    // port, and 0 is no port to connect to.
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
        EXPECT_FALSE(m_pSession->Connect(server, {}, {}, true, &error, ShortFtpTimeouts()));
        // The code must be that of a malformed setting. A failed name lookup or a time-out would
        // mean that the text had been tried on the network.
        EXPECT_EQ(error, kMalformed);
    }
    // One check after the whole loop is enough, because any connection made on the way would still
    // be waiting in the queue.
    EXPECT_FALSE(silent.WasContacted());
}

TEST_F(FtpTest, FailedCallsAreLoggedWithTheirCause)
{
    const CLocalPort closed(false);
    const CLogSinkCapture log("ovt.ftp");
    // No error pointer is passed here: a caller that ignores the code still finds the cause in the
    // log.
    EXPECT_FALSE(m_pSession->Connect(closed.Address(), {}, {}, true));
    EXPECT_TRUE(log.Contains("connection refused")) << testing::PrintToString(log.Messages());
    // The transport's own words come along.
    EXPECT_TRUE(log.Contains(kRefusedConnectionDetail)) << testing::PrintToString(log.Messages());

    StartServer();
    // Any name but the configured account is refused. The password is a distinctive word, so the
    // search below cannot hit it by chance.
    EXPECT_FALSE(Connect(true, "nobody", "secret-word"));
    EXPECT_TRUE(log.Contains("login refused"));
    for (const auto& message : log.Messages())
        EXPECT_EQ(message.find("secret-word"), std::string::npos) << message;
}

TEST(FtpErrorText, EveryCauseReadsInPlainWords)
{
    // The plain numbers are libcurl's codes; the named constants belong to the layer itself.
    const std::pair<long, const char*> cases[] = {
        {7, "connection refused"},
        {6, "host name not found"},
        {67, "login refused"},
        {60, "TLS failure"},
        {28, "timed out"},
        {9, "access denied"},
        {56, "connection lost"},
        {78, "file not found"},
        {ftp::kFtpErrorCancelled, "cancelled"},
        {63, "file larger than announced"},
        {23, "local write failed (disk full?)"},
        {ftp::kFtpErrorListingTooLarge, "listing too large"},
        {ftp::kFtpErrorServiceClosing, "service not available, the server closed the connection (421)"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(ftp::DescribeFtpError(code), text) << code;
    // An unknown code must still give some text, so that a log line does not end without a cause.
    EXPECT_FALSE(ftp::DescribeFtpError(12345).empty());
}

// ---------------------------------------------------------------------------------------------
// Listings of other makes and hostile servers, played by the scripted pyftpdlib server.

/** Peak resident memory of the test process, in KiB. */
long PeakResidentKiB()
{
    // Linux keeps the highest resident size of the process in this file. The value does not fall
    // when memory is freed, so a test compares it before and after.
    const auto status = CSandbox::ReadFile("/proc/self/status");
    const auto at = status ? status->find("VmHWM:") : std::string::npos;
    // Skips the six characters of "VmHWM:"; atol then passes over the blanks and stops at the
    // unit. The result is 0 when the file or the entry is missing.
    return at == std::string::npos ? 0 : std::atol(status->c_str() + at + 6);
}

class FtpScriptedTest : public FtpTest
{
protected:
    // The scripted answers replace only what the script sets. The two real files are there so that
    // sizes and downloads work as on any server.
    void StartScripted(const SFtpScript& script)
    {
        SFtpServerOptions options;
        options.script = script;
        NewServer(options);
        ASSERT_TRUE(m_pServer->WriteFile("021001-update.exe", RandomBytes(1000, 2)));
        // Eight bytes of content, the same size the scripted listings announce for this name.
        ASSERT_TRUE(m_pServer->WriteFile(kOddName, "odd name"));
        std::string error;
        ASSERT_TRUE(m_pServer->Start(&error)) << error;
    }

#ifdef _WIN32
    // Bytes that are not UTF-8: the name must reach RETR exactly so. (Wine's WinINet ends a name
    // at its first blank.)
    static constexpr const char* kOddName = "\xE9t\xE9-update.exe";
#else
    // A leading blank and bytes that are not UTF-8: the name must reach RETR exactly so.
    static constexpr const char* kOddName = " \xE9t\xE9-update.exe";
#endif
};

// One server's listing: whether it offers the machine-readable MLSD, and the lines it sends, good
// and bad mixed.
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
#ifdef _WIN32
    GTEST_SKIP() << "WinINet lists with LIST and reads the lines itself: which lines it takes is its own";
#endif
    const SListingCase& listing = GetParam();
    SFtpScript script;
    // A server that does not offer MLSD has to be asked with LIST, whose lines have no fixed
    // format. The two checks below make sure that the intended command was used and the other one
    // was not.
    script.bOfferMlsd = listing.bMlsd;
    script.listingLines = listing.lines;
    StartScripted(script);
    const auto connection = Connect();
    ASSERT_TRUE(connection);

    const CLogSinkCapture log("ovt.ftp");
    std::map<std::string, SFtpEntry> found;
    long error = 0;
    ASSERT_TRUE(connection->FindFiles(
        "*-UPDATE.exe", [&](const SFtpEntry& entry) { found[entry.name] = entry; }, &error))
        << error;
    EXPECT_TRUE(Sent(listing.bMlsd ? "MLSD" : "LIST"));
    EXPECT_FALSE(Sent(listing.bMlsd ? "LIST" : "MLSD"));

    // Reduced to the folder flag and the size, the two facts that the formats have in common.
    std::map<std::string, std::pair<bool, std::uint64_t>> entries;
    for (const auto& [name, entry] : found)
        entries[name] = {entry.bDirectory, entry.nSize};
    // Each case must lead to these same four entries. readme.txt is read but does not fit the
    // mask, the name with a control character is dropped, and the lines for the current and the
    // parent folder do not count as entries.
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
    EXPECT_TRUE(Download(*connection, kOddName, LocalPath("odd.exe"), &downloadError)) << downloadError;
    EXPECT_EQ(CSandbox::ReadFile(LocalPath("odd.exe")), "odd name");
    EXPECT_TRUE(Sent(std::string("RETR ") + kOddName)) << testing::PrintToString(m_pServer->Commands());
}

// One blank or tab separates the facts from the name and a further blank belongs to the name,
// which gives kOddName its leading blank. In the last case one line ends after its time and so
// names no file, and "1,000" must be read as 1000.
const SListingCase kListingCases[] = {
    {"Mlsd",
     true,
     {"type=cdir;modify=20240101000000; .", "type=pdir; ..",
      "type=file;size=89;modify=20240101000000; 020813-update.exe", "garbage without facts", "",
      "type=dir;size=4096;modify=20240101000000; Folder-Update.exe", "type=file;size=5; readme.txt",
      "type=file;size=8;  \xE9t\xE9-update.exe", "type=file;size=3; bell\x07-update.exe",
      "type=file;size=1000;modify=20240101000000;perm=r; 021001-update.exe"}},
    {"UnixAndDos",
     false,
     {"total 12", "-rw-r--r--+ 1 ftp ftp 89 Jan 01  2024 020813-update.exe", "this line is no listing line", "",
      "drwxr-xr-x. 2 0 0 4096 Mar 3 10:15 Folder-Update.exe", "-rw-r--r-- 1 ftp ftp 5 Jan 01 2024 readme.txt",
      "-rw-r--r-- 1 ftp ftp 8 Jan 01 2024  \xE9t\xE9-update.exe",
      "01-02-2024  10:00AM                 1000 021001-update.exe"}},
    {"MlsdWithTabs",
     true,
     {"type=cdir;modify=20240101000000;\t.", "type=file;size=89;modify=20240101000000;\t020813-update.exe",
      "type=dir;size=4096;\tFolder-Update.exe", "type=file;size=8;\t \xE9t\xE9-update.exe", "garbage\twithout facts",
      "type=file;size=3;\tbell\x07-update.exe", "type=file;size=1000;\t021001-update.exe"}},
    {"NumericAndForeignDates",
     false,
     {"-rw-r--r-- 1 ftp ftp 89 2005-04-08 11:22:33.000000000 +0200 020813-update.exe",
      "-rw-r--r-- 1 ftp ftp 1234 2005-04-08 11:22", "drwxr-xr-x 2 ftp ftp 4096 29 Jul 02:27 2014 Folder-Update.exe",
      "-rw-r--r-- 1 ftp ftp 5  3\xE6\x9C\x88  2\xE6\x97\xA5 11:22 readme.txt",
      "-rw-r--r-- 1 ftp ftp 8 Okt.  8 24:00  \xE9t\xE9-update.exe", "2002-09-02 07:06PM 1,000 021001-update.exe"}},
};

INSTANTIATE_TEST_SUITE_P(Formats, FtpListingLinesTest, testing::ValuesIn(kListingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A server may say at any point that it is going away. The layer has to report this answer as the
// cause, even when its transport would describe the end of the connection differently.
TEST_F(FtpScriptedTest, ServerClosingWith421IsReportedAsSuchNeverAsATimeOut)
{
#ifdef _WIN32
    constexpr const char* kListCommand = "LIST";
#else
    constexpr const char* kListCommand = "MLSD";
#endif
    // The server says it at the login, on a change of folder, on a listing.
    const std::pair<const char*, const char*> cases[] = {
        {"USER", "connecting failed: "},
        {"CWD", "changing the folder failed: "},
        {kListCommand, "listing failed: "},
    };
    // Each case gets a new scripted server that closes when it sees the given command, and the
    // failure must then be logged under the call that was running.
    for (const auto& [command, failedCall] : cases) {
        SCOPED_TRACE(command);
        SFtpScript script;
        script.strClosingOn = command;
        StartScripted(script);
        ASSERT_TRUE(m_pServer->MakeFolder("pub"));
        const CLogSinkCapture log("ovt.ftp");
        long error = 0;
        const auto connection = Connect(true, {}, {}, &error);
        // Goes only as far as the server lets it: with USER there is no connection, with CWD the
        // change fails, and only the third case reaches the listing. In each case error holds the
        // result of the last step that ran.
        if (connection && connection->SetCurrentDirectory("/pub", &error) == CFtpConnection::EDirResult::Changed) {
            EXPECT_TRUE(List(*connection, "*", nullptr, &error).empty());
        }
        const auto commands = m_pServer->Commands();
        // Makes sure that the command was really sent; otherwise an earlier failure could pass for
        // the one that is meant.
        EXPECT_TRUE(std::ranges::any_of(commands, [&](const std::string& sent) { return sent.starts_with(command); }))
            << testing::PrintToString(commands);
        EXPECT_EQ(error, ftp::kFtpErrorServiceClosing);
        const auto messages = log.Messages();
        EXPECT_TRUE(log.Contains(std::string(failedCall) + ftp::DescribeFtpError(ftp::kFtpErrorServiceClosing)))
            << testing::PrintToString(messages);
#ifndef _WIN32
        // The server's own words come along, where libcurl's would speak of a time-out.
        EXPECT_TRUE(log.Contains("421 Service not available, closing control connection."))
            << testing::PrintToString(messages);
#endif
        // Takes a copy of each message, because it is lowered in place. Searching for "time"
        // covers every spelling of a time-out.
        for (std::string message : messages) {
            std::ranges::transform(message, message.begin(), [](char c) { return ftp::AsciiLower(c); });
            EXPECT_EQ(message.find("time"), std::string::npos) << message;
        }
    }
}

TEST_F(FtpScriptedTest, DrippingListingEndsAtItsTimeBound)
{
    SFtpScript script;
    // Data keeps arriving in small portions, so a limit on silence alone would keep being reset.
    // Only a bound on the whole listing can end it.
    script.listingMode = EListingMode::Drip;
    script.listingLines = {"type=file;size=1000; 021001-update.exe"};
    StartScripted(script);
    SFtpTimeouts timeouts = ShortFtpTimeouts();
    timeouts.listing = std::chrono::seconds(2);
    const auto connection = Connect(true, {}, {}, nullptr, timeouts);
    ASSERT_TRUE(connection);
    const CLogSinkCapture log("ovt.ftp");
    const auto start = Clock::now();
    bool found = true;
    long error = 0;
    // A listing broken off by its time bound gives no entries, unlike one that ends at its bound
    // on entries.
    EXPECT_TRUE(List(*connection, "*", &found, &error).empty());
    EXPECT_FALSE(found);
    EXPECT_EQ(error, kTimedOut);
    EXPECT_LT(SecondsSince(start), 10.0);
    EXPECT_TRUE(log.Contains("time bound")) << testing::PrintToString(log.Messages());
}

TEST_F(FtpScriptedTest, EndlessListingStopsAtItsSizeBoundWithBoundedMemory)
{
#ifdef _WIN32
    GTEST_SKIP() << "Wine's WinINet reads a listing at about a kilobyte a second: one that reaches the size "
                    "bound would take hours";
#endif
    struct SCase
    {
        const char* name;
        std::vector<std::string> lines;
        bool bFound;
        long nExpectedError;
    };
    // The two cases reach different limits: readable lines fill the number of entries, unreadable
    // ones only the number of bytes. Just the first is a success, since its entries can be used.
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
        // Long enough that the size bound ends the listing; with a short one the test could end by
        // time and prove nothing about size.
        timeouts.listing = std::chrono::seconds(60);
        const auto connection = Connect(true, {}, {}, nullptr, timeouts);
        ASSERT_TRUE(connection);
        const long peakBefore = PeakResidentKiB();
        const CLogSinkCapture log("ovt.ftp");
        // Only counts, so the test itself stores no entries that would distort the memory measured
        // below.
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
    // The odd-named file holds 8 bytes and is sent a little at a time; the other one does not end
    // at all.
    script.files[kOddName] = EFileBehaviour::Drip;
    StartScripted(script);
    SFtpTimeouts timeouts = ShortFtpTimeouts();
    timeouts.transferBase = std::chrono::seconds(1);
    // Bytes per second. For the first download the time allowed is 1 s + 1100 / 1000 s = 2.1 s,
    // but its size bound is reached first.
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
    EXPECT_FALSE(DownloadInto(*connection, "021001-update.exe", sink, 1100, &error));
    EXPECT_EQ(error, kFileTooLarge);
    EXPECT_LE(received, 1100u);
    EXPECT_LT(SecondsSince(start), 10.0);

    // 8 bytes at 2 bytes/s would be in time; 1000 bytes allowed make the bound 1 s + 1 s.
    received = 0;
    start = Clock::now();
    EXPECT_FALSE(DownloadInto(*connection, kOddName, sink, 1000, &error));
    EXPECT_EQ(error, kTimedOut);
    // At 2 bytes a second about four bytes have come when the two seconds are over.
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
    CCancelAfterASecond idle;
    connection->SetIdleCallback(idle.Callback());
    long error = 0;
    // The size is used as a truth value: the listing must be empty.
    EXPECT_FALSE(List(*connection, "*", nullptr, &error).size());
    idle.ExpectCancelledAtOnceAfterFrequentCalls(error);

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
    // The callback is given to Connect itself, so it also runs while the login waits.
    const auto connection = m_pSession->Connect(m_pServer->Address(), {}, {}, true, nullptr, {}, [&] {
        ++idleCalls;
        return true;
    });
    ASSERT_TRUE(connection);
    // Drops the calls made during the login, so that only those of the listing are counted.
    idleCalls = 0;
    const auto start = Clock::now();
    EXPECT_EQ(Names(List(*connection, "*-update.exe")), (std::set<std::string>{"021001-update.exe", kOddName}));
    // The server holds the listing back for 1.5 seconds; the slightly lower limit allows for
    // rounding between the clocks of two processes.
    EXPECT_GE(SecondsSince(start), 1.4);
    // Every 40 ms or so while it waited.
    EXPECT_GE(idleCalls, 15u);
}

TEST_F(FtpScriptedTest, IdleCallbackCancelsEveryKindOfWait)
{
    SFtpScript script;
    script.files["021001-update.exe"] = EFileBehaviour::Drip;
    StartScripted(script);
    // Each call makes a new callback that cancels 0.3 seconds after it was made, not after its
    // first use. It therefore has to be created right before the call it is to interrupt.
    const auto cancelSoon = [] { return [start = Clock::now()] { return SecondsSince(start) < 0.3; }; };

    // Logging in to a server that never greets.
    const CLocalPort silent(true);
    auto start = Clock::now();
    long error = 0;
    // The default time-outs apply here, so an end within two seconds can only come from the
    // callback.
    EXPECT_FALSE(m_pSession->Connect(silent.Address(), {}, {}, true, &error, {}, cancelSoon()));
    EXPECT_EQ(error, ftp::kFtpErrorCancelled);
    EXPECT_LT(SecondsSince(start), 2.0);

    // A download that trickles.
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    // Replaces the empty callback of the login; the one made for the first wait has long expired
    // and would cancel at once.
    connection->SetIdleCallback(cancelSoon());
    start = Clock::now();
    EXPECT_FALSE(Download(*connection, "021001-update.exe", LocalPath("drip.exe"), &error));
    EXPECT_EQ(error, ftp::kFtpErrorCancelled);
    EXPECT_LT(SecondsSince(start), 5.0);

    // A directory change on a server that stopped answering.
    m_pServer->Pause();
    connection->SetIdleCallback(cancelSoon());
    start = Clock::now();
    // A cancel counts as Failed, not as ServerRefused, because the server gave no answer.
    EXPECT_EQ(connection->SetCurrentDirectory("/", &error), EDirResult::Failed);
    EXPECT_EQ(error, ftp::kFtpErrorCancelled);
    EXPECT_LT(SecondsSince(start), 5.0);
    m_pServer->Resume();
}

TEST_F(FtpScriptedTest, ActiveModeWithoutDataConnectionSuggestsPassiveMode)
{
#ifdef _WIN32
    GTEST_SKIP() << "WinINet waits for the server's data connection itself: a listing without one ends at the "
                    "listing's time bound, as a time-out, without the hint";
#endif
    SFtpScript script;
    // In active mode the server has to connect back to the client for each listing. This one
    // accepts the command and leaves that out, much as a firewall in between would.
    script.bNeverConnectBack = true;
    StartScripted(script);
    const auto connection = Connect(false, {}, {}, nullptr, ShortFtpTimeouts());
    ASSERT_TRUE(connection);
    const CLogSinkCapture log("ovt.ftp");
    bool found = true;
    long error = 0;
    List(*connection, "*", &found, &error);
    EXPECT_FALSE(found);
    // The exact code is left open; what matters is the hint in the log that names the setting to
    // change.
    EXPECT_NE(error, 0);
    EXPECT_TRUE(log.Contains("PassiveFTP=1")) << testing::PrintToString(log.Messages());
}

#ifdef _WIN32
// ---------------------------------------------------------------------------------------------
// WinINet has no FTP over TLS.

TEST_F(FtpTest, TlsIsNotPossibleHereAndFailsBeforeAnythingIsSent)
{
    // Listens, so an attempt to connect in spite of the scheme would be seen.
    const CLocalPort silent(true);
    const CLogSinkCapture log("ovt.ftp");
    for (const std::string scheme : {"ftps://", "FTPS://"}) {
        long error = 0;
        EXPECT_FALSE(m_pSession->Connect(scheme + silent.Address(), "updater", "s3cret pass", true, &error));
        // Rejected as a setting that cannot be used. Falling back to plain FTP would send the
        // account unprotected.
        EXPECT_EQ(error, kMalformed);
    }
    EXPECT_FALSE(silent.WasContacted());
    EXPECT_TRUE(log.Contains("ftps://")) << testing::PrintToString(log.Messages());
}
#else
// ---------------------------------------------------------------------------------------------
// Explicit TLS against vsftpd, with a certificate authority made for the test.

using ovt::test::CScopedEnvironment;
using ovt::test::CTestCertificates;
using ovt::test::SServerCertificate;

constexpr long kPeerNotVerified = 60; // CURLE_PEER_FAILED_VERIFICATION
constexpr long kTlsRefused = 64;      // CURLE_USE_SSL_FAILED

class FtpTlsTest : public FtpTest
{
protected:
    void SetUp() override
    {
        // The macros below return from this function only, so the base class's failure has to be
        // checked by hand before going on.
        FtpTest::SetUp();
        if (HasFatalFailure())
            return;
        std::string reason;
        if (!CFtpServer::IsAvailable(EFtpServerKind::Vsftpd, &reason))
            GTEST_SKIP() << reason;
        std::string error;
        // The certificates have to exist before the variable can name the authority's file and
        // before a server can be given one.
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
        // Names vsftpd directly instead of using NewServer, because m_kind keeps its default,
        // pyftpdlib, in this fixture.
        m_pServer = std::make_unique<CFtpServer>(EFtpServerKind::Vsftpd, options);
        ASSERT_TRUE(m_pServer->WriteFile("pub/021001-update.exe", RandomBytes(1000, 2)));
        std::string error;
        ASSERT_TRUE(m_pServer->Start(&error)) << error;
    }

    // Needs m_sandbox, which belongs to the base class and is therefore built before this member.
    CTestCertificates m_certificates{m_sandbox.Path("certificates")};
    CScopedEnvironment m_environment;
};

TEST_F(FtpTlsTest, TrustedCertificateLogsInAndTransfersProtected)
{
    StartTlsServer(m_certificates.Trusted());
    for (const char* scheme : {"ftps://", "FTPS://"}) {
        SCOPED_TRACE(scheme);
        // Two schemes with both modes make four complete sessions against the same server, whose
        // command log is read once at the end.
        for (const bool passive : {true, false}) {
            SCOPED_TRACE(passive ? "passive" : "active");
            long error = 0;
            const auto connection = m_pSession->Connect(std::string(scheme) + m_pServer->Address() + "/", "updater",
                                                        "s3cret pass", passive, &error);
            ASSERT_TRUE(connection) << "error " << error;
            ASSERT_EQ(connection->SetCurrentDirectory("/pub", &error), EDirResult::Changed) << error;
            EXPECT_EQ(Names(List(*connection, "*-update.exe")), std::set<std::string>{"021001-update.exe"});
            EXPECT_TRUE(Download(*connection, "021001-update.exe", LocalPath("tls.exe"), &error)) << error;
            EXPECT_EQ(CSandbox::ReadFile(LocalPath("tls.exe")), RandomBytes(1000, 2));
        }
    }
    const auto commands = m_pServer->Commands();
    // AUTH TLS protects the control connection, PROT P the data connections. Without the second,
    // listings and files would travel in the clear after a protected login.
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
    // The first certificate comes from the known authority but names another host, the second from
    // an authority the client does not know. Both must fail, each for its own reason.
    const SCase cases[] = {
        {"wrong host name", m_certificates.WrongHost(), "127.0.0.1"},
        {"untrusted", m_certificates.Untrusted(), "certificate"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        StartTlsServer(testCase.certificate);
        const CLogSinkCapture log("ovt.ftp");
        long error = 0;
        EXPECT_FALSE(m_pSession->Connect("ftps://" + m_pServer->Address(), "updater", "s3cret pass", true, &error));
        EXPECT_EQ(error, kPeerNotVerified);
        EXPECT_TRUE(log.Contains("TLS failure")) << testing::PrintToString(log.Messages());
        EXPECT_TRUE(log.Contains(testCase.detail)) << testing::PrintToString(log.Messages());
        const auto commands = m_pServer->Commands();
        // With explicit TLS the certificate is checked before the login, so a refused one must
        // leave no USER command behind.
        EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                                [](const std::string& command) { return command.starts_with("USER"); }),
                  0)
            << testing::PrintToString(commands);
        // Stops this server before StartTlsServer builds the next one.
        m_pServer.reset();
    }
}

TEST_F(FtpTest, TlsAgainstAServerWithoutItFailsWithoutSendingTheAccount)
{
    StartServer();
    long error = 0;
    EXPECT_FALSE(m_pSession->Connect("ftps://" + m_pServer->Address(), "updater", "s3cret pass", true, &error));
    // The server does not know AUTH. The client must give up with its own code instead of going on
    // unprotected.
    EXPECT_EQ(error, kTlsRefused);
    const auto commands = m_pServer->Commands();
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const std::string& command) { return command.starts_with("USER"); }),
              0)
        << testing::PrintToString(commands);
}

// ---------------------------------------------------------------------------------------------
// Proxies from the environment (WinINet's FTP takes none from there).

TEST_F(FtpTest, HttpProxyFromTheEnvironmentTunnelsListingAndDownload)
{
    StartServer();
    ovt::test::CConnectProxy proxy;
    std::string proxyError;
    ASSERT_TRUE(proxy.Start(&proxyError)) << proxyError;
    for (const char* variable : {"ftp_proxy", "all_proxy"}) {
        SCOPED_TRACE(variable);
        CScopedEnvironment environment;
        // Clears all six variables first, so that a proxy set on the machine does not interfere
        // and no_proxy cannot exempt 127.0.0.1.
        for (const char* other : {"ftp_proxy", "FTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            environment.Remove(other);
        environment.Set(variable, proxy.Url());
        // The proxy serves both rounds and keeps its requests, so the second round has to count
        // from here.
        const std::size_t requestsBefore = proxy.Requests().size();

        long error = 0;
        const auto connection = Connect(true, {}, {}, &error);
        ASSERT_TRUE(connection) << "error " << error;
        ASSERT_EQ(connection->SetCurrentDirectory("/pub", &error), EDirResult::Changed) << error;
        EXPECT_EQ(Names(List(*connection, "02*")), (std::set<std::string>{"020813-update.exe", "021001-update.exe"}));
        ASSERT_TRUE(Download(*connection, "020813-update.exe", LocalPath("proxied.exe"), &error)) << error;
        EXPECT_EQ(CSandbox::ReadFile(LocalPath("proxied.exe")), m_strBig);

        // The control connection and a data connection each went through a tunnel; nothing asked the
        // proxy to speak FTP itself.
        const auto requests = proxy.Requests();
        // At least three tunnels: the control connection, the listing and the download.
        ASSERT_GE(requests.size(), requestsBefore + 3) << testing::PrintToString(requests);
        // The first new request has to be for the control connection, since the data connections
        // follow from it.
        EXPECT_EQ(requests[requestsBefore], "CONNECT 127.0.0.1:" + std::to_string(m_pServer->Port()) + " HTTP/1.1");
        for (const auto& request : requests)
            EXPECT_TRUE(request.starts_with("CONNECT 127.0.0.1:")) << request;
    }
}
#endif

} // namespace
