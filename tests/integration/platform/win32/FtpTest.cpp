// The Windows FTP layer (WinINet) against real pyftpdlib and vsftpd servers on the Linux side of
// 127.0.0.1, started through the FTP broker that runs around this program (tests/support/ftp_broker.py).
#include "platform/Ftp.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <winsock2.h>
// windows.h names SetCurrentDirectoryA so; here it is the connection's method.
#undef SetCurrentDirectory

#include "platform/Log.h"
#include "tests/support/FtpDownload.h"
#include "tests/support/FtpTestHelpers.h"
#include "tests/support/Sandbox.h"
#include "tests/support/win32/FtpBroker.h"

namespace {

namespace ftp = ovt::platform;
using ovt::platform::CFtpConnection;
using ovt::platform::CInternetSession;
using ovt::platform::SFtpEntry;
using ovt::platform::SFtpTimeouts;
using ovt::test::CBrokeredFtpServer;
using ovt::test::CSandbox;
using ovt::test::DownloadToPath;
using ovt::test::EFtpServerKind;
using ovt::test::ExpectDownloadStatuses;
using ovt::test::FtpServerKindName;
using ovt::test::Names;
using ovt::test::RandomBytes;
using ovt::test::SBrokeredServerOptions;
using ovt::test::ShortFtpTimeouts;
using ovt::test::SStatusLog;
using ovt::test::Sum;
using EDirResult = CFtpConnection::EDirResult;
using Clock = std::chrono::steady_clock;

// libcurl's codes, which the layer speaks on Windows too.
constexpr long kMalformed = 3;
// Tests compare against these numbers on Windows as well, so the layer has to translate each
// WinINet failure into the matching code before it hands the error back.
constexpr long kCouldNotConnect = 7;
constexpr long kAccessDenied = 9;
constexpr long kWriteError = 23;
constexpr long kTimedOut = 28;
constexpr long kFileTooLarge = 63;
constexpr long kLoginDenied = 67;
constexpr long kNotFound = 78;
constexpr long kRecursiveCall = 93;

// 3,145,851 bytes. The odd 123 keeps the size off any round block size, so a download has to deal
// with a last block that is only partly filled.
constexpr std::size_t kBigSize = 3 * 1024 * 1024 + 123;
// Bytes per second. At this rate the big file needs about 48 seconds, which leaves the
// interruption tests plenty of time to act while the transfer is still running.
constexpr std::uint64_t kThrottle = 64 * 1024;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/** The layer's log lines while it lives. */
class CLogLines
{
public:
    // The sink that was active before is kept and put back by the destructor, so instances must
    // end in the reverse order of their creation. Scoped local variables do that by themselves,
    // and the deleted copy operations keep two objects from restoring the same sink.
    CLogLines() { m_previous = ovt::SetLogSink(&Take); }
    ~CLogLines() { ovt::SetLogSink(m_previous); }
    CLogLines(const CLogLines&) = delete;
    CLogLines& operator=(const CLogLines&) = delete;

    static std::vector<std::string> Lines()
    {
        // A copy is handed out under the lock, so callers can walk the lines while another thread
        // is still logging.
        const std::lock_guard lock(s_mutex);
        return s_lines;
    }
    static bool Contains(const std::string& text)
    {
        // Searches a copy, so the mutex is not held during the comparison. The text may stand
        // anywhere in a line, category included.
        const auto lines = Lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

private:
    // Static, so it has no object to write to; that is why the lines and their mutex are static
    // too. A line is kept as category, colon, blank and text, for example "ovt.ftp: connecting
    // failed: connection refused", and the level is dropped.
    static void Take(ovt::ELogLevel, const char* category, std::string_view text)
    {
        const std::lock_guard lock(s_mutex);
        s_lines.push_back(std::string(category) + ": " + std::string(text));
    }

    ovt::LogSink m_previous = nullptr;
    static inline std::mutex s_mutex;
    static inline std::vector<std::string> s_lines;
};

/**
 * A TCP port on 127.0.0.1 that this test holds: listening, connections to it are completed and
 * never answered; not listening, they are refused.
 */
class CLocalPort
{
public:
    explicit CLocalPort(bool bListen)
    {
        // Winsock counts its startups per process. Each one needs its own WSACleanup, which the
        // destructor supplies, so this class does not disturb other users of Winsock in the
        // program.
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
        m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // The port stays zero here, which lets the system choose a free one. Tests therefore need
        // no fixed port number.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        // The steps depend on each other: getsockname can report the chosen port only after bind.
        // Without bListen the listen call is skipped and the port is merely occupied. If a step
        // fails, m_nPort keeps its 0.
        if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            (!bListen || listen(m_socket, 4) == 0) &&
            getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_nPort = ntohs(address.sin_port);
    }
    ~CLocalPort()
    {
        // The socket goes first, because it belongs to the Winsock startup that the next call
        // gives back.
        closesocket(m_socket);
        WSACleanup();
    }
    CLocalPort(const CLocalPort&) = delete;
    CLocalPort& operator=(const CLocalPort&) = delete;

    std::string Address() const { return "127.0.0.1:" + std::to_string(m_nPort); }
    std::string Port() const { return std::to_string(m_nPort); }
    /** Whether a connection waits to be accepted. */
    bool WasContacted() const
    {
        // A listening socket counts as readable when a connection is waiting in its queue. The
        // zero timeout makes select return at once, so this is a look at the present state and not
        // a wait. Winsock ignores the first argument of select.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(m_socket, &readable);
        timeval none{};
        return select(0, &readable, nullptr, nullptr, &none) > 0;
    }

private:
    SOCKET m_socket = INVALID_SOCKET;
    int m_nPort = 0;
};

const EFtpServerKind kServerKinds[] = {EFtpServerKind::Pyftpdlib, EFtpServerKind::Vsftpd};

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
        std::string reason;
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests
        // themselves need not check the broker or the session again.
        ASSERT_TRUE(CBrokeredFtpServer::IsAvailable(&reason)) << reason;
        ASSERT_TRUE(m_pSession);
    }

    /** The servers of this test are of this kind; a kind that cannot run here skips the test. */
    void UseServerKind(EFtpServerKind kind)
    {
        m_kind = kind;
        std::string reason;
        // GTEST_SKIP returns from this function only. Called during SetUp, as FtpKindTest does, it
        // also keeps the test body from running.
        if (!CBrokeredFtpServer::IsAvailable(kind, &reason))
            GTEST_SKIP() << reason;
    }

    // Creates the server without starting it, so a test can put its own files in place first. The
    // kind in the options is always replaced by m_kind; the options come by value so that the
    // caller's copy stays as it was.
    void NewServer(SBrokeredServerOptions options = {})
    {
        options.kind = m_kind;
        m_pServer = std::make_unique<CBrokeredFtpServer>(options);
    }

    // Builds the standard tree and then starts the server. The order matters: WriteFile and
    // MakeFolder need the server object from NewServer, and the files are all there before the
    // first client can connect.
    void StartServer(const SBrokeredServerOptions& options = {})
    {
        NewServer(options);
        // Tests compare downloads with m_strBig or with a second call of RandomBytes(1000, 2), so
        // the same arguments have to give the same bytes. Changing a size or a second argument
        // here means changing those comparisons too.
        const std::pair<const char*, std::string> files[] = {
            {"root-update.exe", "12345"},
            {"pub/020813-update.exe", m_strBig},
            {"pub/021001-update.exe", RandomBytes(1000, 2)},
            {"pub/zero-update.exe", ""},
            {"pub/readme.txt", "not an update"},
            {"pub/x-update.exe/inside", "a folder that matches the mask"},
            {"pub/sub/inner-update.exe", "inner"},
        };
        for (const auto& [name, content] : files)
            ASSERT_TRUE(m_pServer->WriteFile(name, content)) << name;
        ASSERT_TRUE(m_pServer->MakeFolder("empty"));
        std::string error;
        ASSERT_TRUE(m_pServer->Start(&error)) << error;
    }

    // An empty user name logs in as "anonymous". The result is null when connecting fails, and
    // pError then tells why.
    std::shared_ptr<CFtpConnection> Connect(bool passive = true, const std::string& user = {},
                                            const std::string& password = {}, long* pError = nullptr,
                                            const SFtpTimeouts& timeouts = {})
    {
        return m_pSession->Connect(m_pServer->Address(), user, password, passive, pError, timeouts);
    }

    // Gathers what FindFiles passes to its callback, in the order it comes. Whether anything was
    // found is reported separately through pFound, so a test can check that the return value and
    // the entries agree.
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

    bool Sent(const std::string& command) const
    {
        // Compares whole command lines: "CWD /pub" is not found by a logged "CWD /pub/sub". A
        // command with arguments must be given complete.
        const auto commands = m_pServer->Commands();
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }

    std::string LocalPath(const std::string& name) const { return m_sandbox.Path(name); }

    // Members are destroyed from the last to the first: the session goes while the server still
    // exists, and the sandbox with the downloaded files goes last. Keep this order when adding
    // members.
    CSandbox m_sandbox;
    std::string m_strBig = RandomBytes(kBigSize, 1);
    EFtpServerKind m_kind = EFtpServerKind::Pyftpdlib;
    std::unique_ptr<CBrokeredFtpServer> m_pServer;
    // Opened when the fixture is constructed, thus before SetUp, which checks that it worked.
    std::unique_ptr<CInternetSession> m_pSession = CInternetSession::Open("OVTHotlist tests");
};

/** A test against each kind of server. */
template <typename TParam>
class FtpKindTest : public FtpTest, public testing::WithParamInterface<TParam>
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in the base returns only from the base's SetUp. HasFatalFailure has to
        // be asked here, or the kind would be chosen although the broker is missing.
        FtpTest::SetUp();
        if (!HasFatalFailure())
            UseServerKind(KindOf(this->GetParam()));
    }

private:
    // Two overloads let suites share this fixture whether their parameter is the kind alone or a
    // tuple that begins with it. For {Vsftpd, true} the second one returns Vsftpd. A tuple of
    // three or more would need an overload of its own.
    static EFtpServerKind KindOf(EFtpServerKind kind) { return kind; }
    template <typename TCase>
    static EFtpServerKind KindOf(const std::tuple<EFtpServerKind, TCase>& param)
    {
        return std::get<0>(param);
    }
};

using FtpServerTest = FtpKindTest<EFtpServerKind>;

// The names returned here become part of the test names, where GoogleTest accepts letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Servers, FtpServerTest, testing::ValuesIn(kServerKinds),
                         [](const auto& info) { return std::string(FtpServerKindName(info.param)); });

// ---------------------------------------------------------------------------------------------
// The whole path of an update check, against each server, passive and active.

class FtpModeTest : public FtpKindTest<std::tuple<EFtpServerKind, bool>>
{
protected:
    bool Passive() const { return std::get<1>(GetParam()); }
};

// Walks through folder change, listing and download on one connection, checks the results on the
// client side, and then reads the server's command log to see which commands brought them about.
TEST_P(FtpModeTest, ChangesFolderListsAndDownloadsOverOneControlConnection)
{
    StartServer();
    long error = 0;
    const auto connection = Connect(Passive(), {}, {}, &error);
    ASSERT_TRUE(connection) << "error " << error;

    // ASSERT rather than EXPECT, since everything that follows depends on being in this folder.
    ASSERT_EQ(connection->SetCurrentDirectory("/pub", &error), EDirResult::Changed) << "error " << error;
    bool found = false;
    auto entries = List(*connection, "*-update.exe", &found, &error);
    ASSERT_TRUE(found) << "error " << error;
    // The servers may list in any order, so entries are looked up by name and compared as a set.
    std::map<std::string, SFtpEntry> byName;
    for (const auto& entry : entries)
        byName[entry.name] = entry;
    // The mask applies to folders as well: "x-update.exe" is listed although it cannot be
    // downloaded, and callers have to look at bDirectory. "readme.txt" and "sub" do not match.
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
    // Set only around the download, so the log holds none of the statuses of the folder changes
    // and listings before it.
    connection->SetStatusCallback(log.Callback());
    ASSERT_TRUE(DownloadToPath(*connection, "020813-update.exe", LocalPath("download.exe"), &error))
        << "error " << error;
    connection->SetStatusCallback({});
    EXPECT_EQ(CSandbox::ReadFile(LocalPath("download.exe")), m_strBig);
    ExpectDownloadStatuses(log, kBigSize);

    // Three folder changes, two listings and a download went before. A layer that reconnected for
    // any of them would show a second control connection here and a second USER below.
    EXPECT_EQ(m_pServer->ControlConnections(), 1) << testing::PrintToString(m_pServer->Commands());
    const auto commands = m_pServer->Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "USER anonymous"), 1) << testing::PrintToString(commands);
    EXPECT_TRUE(Sent("CWD /pub"));
    EXPECT_TRUE(Sent("RETR 020813-update.exe"));
    // PASV in passive mode, PORT in active mode, and never the other kind.
    const auto sent = [&](const char* command) {
        // Only the beginning of the line is compared, because PORT and EPRT carry an address that
        // differs from run to run.
        return std::any_of(commands.begin(), commands.end(),
                           [&](const std::string& line) { return line.starts_with(command); });
    };
    // The extended commands count for the same mode as the old ones. In a passive run this line
    // needs EPSV or PASV to be present and the next line needs both EPRT and PORT to be absent; in
    // an active run it is the other way round.
    EXPECT_EQ(sent("EPSV") || sent("PASV"), Passive());
    EXPECT_EQ(sent("EPRT") || sent("PORT"), !Passive());
}

// Two kinds of server and two modes make four runs of each test.
INSTANTIATE_TEST_SUITE_P(Servers, FtpModeTest, testing::Combine(testing::ValuesIn(kServerKinds), testing::Bool()),
                         [](const auto& info) {
                             return std::string(FtpServerKindName(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) ? "Passive" : "Active");
                         });

// ---------------------------------------------------------------------------------------------
// Logins, folders, listings, downloads and sizes.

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
    // Each row gets a server of its own that knows the account "updater"; only the last row turns
    // anonymous logins off. The account's password contains a blank, so it must reach the server
    // as a whole for the second row to pass.
    const SCase cases[] = {
        {"anonymous", true, "", "", true},
        {"account", true, "updater", "s3cret pass", true},
        {"wrong password", true, "updater", "wrong", false},
        {"unknown user", true, "nobody-here", "s3cret pass", false},
        {"anonymous on a server without it", false, "", "", false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        SBrokeredServerOptions options;
        options.bAnonymous = testCase.bAnonymousServer;
        options.strUser = "updater";
        options.strPassword = "s3cret pass";
        StartServer(options);
        const CLogLines log;
        // Starts at 0 and is compared only in the rows that must fail, where Connect has to set
        // it.
        long error = 0;
        const auto connection = Connect(true, testCase.user, testCase.password, &error);
        EXPECT_EQ(connection != nullptr, testCase.bConnects) << "error " << error;
        if (!testCase.bConnects) {
            EXPECT_EQ(error, kLoginDenied);
            EXPECT_TRUE(log.Contains("login refused")) << testing::PrintToString(log.Lines());
        }
        // An empty user name stands for "anonymous": the row with "" expects "USER anonymous", the
        // one with "updater" expects "USER updater". The command is expected in refused logins as
        // well, since the refusal has to come from the server.
        const std::string user = std::string("USER ") + (*testCase.user ? testCase.user : "anonymous");
        EXPECT_TRUE(Sent(user)) << testing::PrintToString(m_pServer->Commands());
        // The password never travels in the clear into any log of ours.
        for (const auto& command : m_pServer->Commands())
            EXPECT_EQ(command.find("s3cret"), std::string::npos) << command;
        for (const auto& line : log.Lines())
            EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        // Without this the next round would create its server while the old one still exists,
        // because NewServer builds the new object before the assignment destroys the previous one.
        m_pServer.reset();
    }
}

TEST_P(FtpServerTest, FolderTheServerRefusesLeavesTheCurrentFolder)
{
    StartServer();
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    // An absolute and a relative path to nothing, a path to a file instead of a folder, and one
    // that runs through a missing folder. None may move the connection, not even part of the way
    // to "pub".
    for (const char* path : {"/missing", "missing", "/pub/readme.txt", "pub/missing/deeper"}) {
        SCOPED_TRACE(path);
        long error = 0;
        // ServerRefused means that the server answered and said no. A change that got no answer,
        // or was never sent, is Failed instead; callers can tell a wrong folder from a lost
        // connection by this.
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
    StartServer();
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    long error = 0;
    // Commands on an FTP control connection end with a line break. Sent as it stands, this path
    // would become "CWD pub" followed by a DELE command. The layer must turn it down itself, hence
    // Failed and not ServerRefused.
    EXPECT_EQ(connection->SetCurrentDirectory("pub\r\nDELE root-update.exe", &error), EDirResult::Failed);
    EXPECT_EQ(error, kMalformed);
    EXPECT_FALSE(DownloadToPath(*connection, "x\r\nDELE root-update.exe", LocalPath("x"), &error));
    EXPECT_EQ(error, kMalformed);
    // A lone line feed is rejected too, not just the pair of carriage return and line feed.
    EXPECT_EQ(connection->GetFileSize("x\nDELE root-update.exe", &error), std::nullopt);
    EXPECT_EQ(error, kMalformed);
    for (const auto& command : m_pServer->Commands())
        EXPECT_EQ(command.find("DELE"), std::string::npos) << command;
    // The file named in the DELE commands is still there, and the three rejected calls have left
    // the connection usable in its login folder.
    EXPECT_EQ(Names(List(*connection, "*-update.exe")), std::set<std::string>{"root-update.exe"});
}

TEST_P(FtpServerTest, MasksMatchStarAndQuestionMarkIgnoringLetterCase)
{
    StartServer();
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->SetCurrentDirectory("/pub"), EDirResult::Changed);
    // An empty set of names means that nothing may match, and the loop then also expects FindFiles
    // to report kNotFound.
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
        // The return value follows from the matches alone: a listing that worked but matched
        // nothing counts as not found.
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
    // Starts as true, so the check below passes only if FindFiles really returned false.
    bool found = true;
    long error = 0;
    EXPECT_TRUE(List(*connection, "*-update.exe", &found, &error).empty());
    EXPECT_FALSE(found);
    EXPECT_EQ(error, kNotFound);
}

TEST_P(FtpServerTest, NamesArriveAsTheirBytes)
{
    // WinINet reads the server's LIST lines itself; under Wine it ends a name at its first blank,
    // so names with blanks are not among these.
    NewServer();
    // The folder holds just these files, not the standard tree, so the whole listing can be
    // compared. Nearly all sizes differ, which exposes sizes attached to the wrong name. A hex
    // escape in a string takes in every hex digit after it; the ones here end at "t" and "-". The
    // long name has 240 + 11 = 251 bytes.
    std::map<std::string, std::uint64_t> expected = {
        {"\xE9t\xE9-update.exe", 2},  // Latin-1 bytes, not UTF-8
        {"\xC3\xBC-update.exe", 3},   // UTF-8
        {"%41%2F?#-update.exe", 4},   // what a URL would read differently
        {"[set]*-update.exe", 5},     // wildcard characters of its own
        {std::string(240, 'L') + "-update.exe", 6},
    };
    // Wine's WinINet reads a listing byte by byte, at about a kilobyte a second: a hundred will do.
    for (int i = 0; i < 100; ++i)
        expected["many-" + std::to_string(i) + "-update.exe"] = static_cast<std::uint64_t>(i);
    // With sizes 0 to 99 for the "many-" files, the first of them is empty and the folder has 105
    // entries.
    for (const auto& [name, size] : expected)
        ASSERT_TRUE(m_pServer->WriteFile(name, std::string(size, 'x')));
    std::string startError;
    ASSERT_TRUE(m_pServer->Start(&startError)) << startError;
    const auto connection = Connect();
    ASSERT_TRUE(connection);

    std::map<std::string, std::uint64_t> listed;
    for (const auto& entry : List(*connection, "*"))
        listed[entry.name] = entry.nSize;
    // Comparing the complete maps finds missing, additional and altered names as well as wrong
    // sizes in one step.
    EXPECT_EQ(listed, expected);
    // A name with wildcard characters of its own is matched by them only as a mask.
    EXPECT_EQ(Names(List(*connection, "[set]*")), std::set<std::string>{"[set]*-update.exe"});
    // The name's bytes fetch the file.
    long error = 0;
    // The file was written with size 2, hence the "xx" expected below.
    EXPECT_TRUE(DownloadToPath(*connection, "\xE9t\xE9-update.exe", LocalPath("latin.exe"), &error)) << error;
    EXPECT_EQ(CSandbox::ReadFile(LocalPath("latin.exe")), "xx");
    // vsftpd logs bytes it takes for unprintable as '?': only pyftpdlib's log shows what travelled.
    if (m_kind == EFtpServerKind::Pyftpdlib) {
        EXPECT_TRUE(Sent("RETR \xE9t\xE9-update.exe")) << testing::PrintToString(m_pServer->Commands());
    }
}

TEST_P(FtpServerTest, DownloadOverwritesAnExistingFileAndAnEmptyOneIsCreatedWithoutABlock)
{
    StartServer();
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->SetCurrentDirectory("/pub"), EDirResult::Changed);

    // 6,291,702 bytes, far more than the 1000 that replace them. If the old file were written over
    // without being cut, its tail would remain and the comparison would fail.
    m_sandbox.WriteFile("existing.exe", std::string(kBigSize * 2, 'o'));
    long error = 0;
    ASSERT_TRUE(DownloadToPath(*connection, "021001-update.exe", LocalPath("existing.exe"), &error)) << error;
    EXPECT_EQ(CSandbox::ReadFile(LocalPath("existing.exe")), RandomBytes(1000, 2));

    SStatusLog log;
    connection->SetStatusCallback(log.Callback());
    // An empty file brings no data block, so the local file has to be created by the success of
    // the download and not by the arrival of its first block.
    ASSERT_TRUE(DownloadToPath(*connection, "zero-update.exe", LocalPath("zero.exe"), &error)) << error;
    EXPECT_EQ(CSandbox::ReadFile(LocalPath("zero.exe")), "");
    ExpectDownloadStatuses(log, 0);
}

TEST_P(FtpServerTest, MissingRemoteFileFailsAndLeavesTheLocalFileAlone)
{
    StartServer();
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    m_sandbox.WriteFile("kept.exe", "previous content");
    SStatusLog log;
    connection->SetStatusCallback(log.Callback());
    long error = 0;
    // The old content can survive only if the local file is not opened for writing before the
    // server has agreed to send.
    EXPECT_FALSE(DownloadToPath(*connection, "no-such-update.exe", LocalPath("kept.exe"), &error));
    EXPECT_EQ(error, kNotFound);
    EXPECT_EQ(CSandbox::ReadFile(LocalPath("kept.exe")), "previous content");
    EXPECT_EQ(Sum(log.blocks), 0u) << "no data arrived";
    // A failed download still reports a complete pair of statuses, first HandleCreated and finally
    // HandleClosing, so a listener can rely on the second to tidy up.
    ASSERT_FALSE(log.statuses.empty());
    EXPECT_EQ(log.statuses.front(), ftp::EFtpStatus::HandleCreated);
    EXPECT_EQ(log.statuses.back(), ftp::EFtpStatus::HandleClosing);
    // The connection goes on working.
    EXPECT_TRUE(DownloadToPath(*connection, "root-update.exe", LocalPath("root.exe"), &error)) << error;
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
    // The size of a file in FTP depends on the transfer type, and servers may refuse the question
    // in ASCII. The layer therefore has to switch to binary before it asks.
    EXPECT_EQ(connection->GetFileSize("020813-update.exe", &error), std::optional<std::uint64_t>(kBigSize)) << error;
    // A size of 0 and no size are different answers: the empty file gives an optional that holds
    // 0, the missing one gives nullopt.
    EXPECT_EQ(connection->GetFileSize("zero-update.exe", &error), std::optional<std::uint64_t>(0)) << error;
    EXPECT_EQ(connection->GetFileSize("no-such-update.exe", &error), std::nullopt);
    EXPECT_EQ(error, kNotFound);
    // The connection goes on working.
    EXPECT_EQ(Names(List(*connection, "021001-update.exe")), std::set<std::string>{"021001-update.exe"});
}

TEST_P(FtpServerTest, DownloadIntoASinkStopsAtItsBoundOrWhenTheSinkFails)
{
    StartServer();
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->SetCurrentDirectory("/pub"), EDirResult::Changed);
    // The two ways to stop a transfer early: nMaxBytes limits what the layer may pass on,
    // nSinkAccepts limits what the receiver is willing to take.
    struct SCase
    {
        const char* name;
        std::uint64_t nMaxBytes;
        std::uint64_t nSinkAccepts; ///< bytes the sink takes before it fails
        long nExpectedError;        ///< 0: success
    };
    // The file has 3,145,851 bytes. A bound of exactly that succeeds, while 3,145,850 must already
    // fail with kFileTooLarge. In the last row the bound is sufficient and the sink gives up,
    // which must be told apart as kWriteError.
    const SCase cases[] = {
        {"exactly the size", kBigSize, UINT64_MAX, 0},
        {"one byte too small", kBigSize - 1, UINT64_MAX, kFileTooLarge},
        {"far too small", 1000, UINT64_MAX, kFileTooLarge},
        {"sink fails", kBigSize, 100000, kWriteError},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::string received;
        // Returning false tells the layer to stop. A block that would cross the limit is turned
        // down whole, so with 100000 the received data ends at or below that number and is never
        // cut inside a block.
        const ftp::FtpSink sink = [&](const char* data, std::size_t length) {
            if (received.size() + length > testCase.nSinkAccepts)
                return false;
            received.append(data, length);
            return true;
        };
        long error = 0;
        const bool ok = connection->GetFile("020813-update.exe", sink, testCase.nMaxBytes, &error);
        EXPECT_EQ(ok, testCase.nExpectedError == 0);
        // The error is checked for success too: a download that works must leave the 0 in place.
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
    // Three of the four transfers were broken off in the middle. Leftover data or replies from
    // them must not be taken for the answer to this one.
    EXPECT_TRUE(DownloadToPath(*connection, "021001-update.exe", LocalPath("after.exe"), &error)) << error;
    EXPECT_EQ(CSandbox::ReadFile(LocalPath("after.exe")), RandomBytes(1000, 2));
}

// ---------------------------------------------------------------------------------------------
// A slow download interrupted from its callbacks, or by its server.

/** How the test reacts to the first block of a throttled download. */
enum class EReaction
{
    // The reactions run inside the status callback, thus while GetFile or its like is still on the
    // stack. That is the hard part: the connection must survive being closed, released or called
    // from there.
    Close,         ///< closes the connection
    CloseAndLetGo, ///< closes the connection and drops the only reference to it
    KillServer,    ///< kills the server
    PauseServer,   ///< stops the server, which then answers nothing
    CallAgain,     ///< calls the connection again from inside the callback
};

// One row of the interruption tests: what to do in the callback and which error the download must
// then return.
struct SReactionCase
{
    const char* name;
    EReaction reaction;
    long nExpectedError; ///< 0: any error but a cancel
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SReactionCase. Without it, failures would print the bytes of the struct.
void PrintTo(const SReactionCase& reaction, std::ostream* pOut)
{
    *pOut << reaction.name;
}

using FtpInterruptTest = FtpKindTest<std::tuple<EFtpServerKind, SReactionCase>>;

// Starts a throttled download, lets the chosen reaction happen from the status callback at the
// first real block, and then checks the error, the time taken, the partial file and the state of
// the connection.
TEST_P(FtpInterruptTest, ThrottledDownloadEndsWithoutHangingWhenInterruptedInTheCallback)
{
    const SReactionCase& testCase = std::get<1>(GetParam());
    SBrokeredServerOptions options;
    options.nThrottleBytesPerSecond = kThrottle;
    StartServer(options);
    // Short timeouts, because a paused server sends nothing more and only a time-out can end that
    // case.
    auto connection = Connect(true, {}, {}, nullptr, ShortFtpTimeouts());
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->SetCurrentDirectory("/pub"), EDirResult::Changed);
    // One reaction drops the owning pointer during the call. The callback and the checks therefore
    // work through the plain pointer, and the weak one tells whether the object is gone without
    // keeping it alive.
    const std::weak_ptr<CFtpConnection> watcher = connection;
    CFtpConnection* const pConnection = connection.get();

    SStatusLog log;
    long nestedError = 0;
    bool bReacted = false;
    log.onStatus = [&](ftp::EFtpStatus status) {
        // React once, to the first block that brought data (a slow server also gets empty ones).
        if (status != ftp::EFtpStatus::ResponseReceived || log.blocks.back() == 0 || bReacted)
            return;
        // Set before the reaction, since closing reports a status of its own and comes back into
        // this callback while the switch is still running.
        bReacted = true;
        switch (testCase.reaction) {
        case EReaction::Close:
            // Close only marks the end from in here; the download that is running further down the
            // stack returns afterwards with the cancel error.
            pConnection->Close();
            break;
        case EReaction::CloseAndLetGo:
            pConnection->Close();
            // Releases the only owner while the download is still running. The call itself has to
            // hold the connection until it returns.
            connection.reset();
            break;
        case EReaction::KillServer:
            m_pServer->Kill();
            break;
        case EReaction::PauseServer:
            m_pServer->Pause();
            break;
        case EReaction::CallAgain:
            // The nested call must fail immediately with kRecursiveCall and leave the outer
            // download untouched. Closing afterwards is what ends the outer one, so its expected
            // error is the cancel.
            EXPECT_FALSE(pConnection->FindFiles(
                "*", [](const SFtpEntry&) {}, &nestedError));
            pConnection->Close();
            break;
        }
    };
    pConnection->SetStatusCallback(log.Callback());
    const auto start = Clock::now();
    long error = 0;
    EXPECT_FALSE(DownloadToPath(*pConnection, "020813-update.exe", LocalPath("partial.exe"), &error));
    // Well below the 48 seconds the whole file would need, so neither waiting for the rest of the
    // data nor a hang can pass.
    EXPECT_LT(SecondsSince(start), 20.0);
    if (testCase.nExpectedError) {
        EXPECT_EQ(error, testCase.nExpectedError);
    } else {
        // The test did not ask for a cancel when it killed the server, so the layer must not
        // report one.
        EXPECT_TRUE(error != 0 && error != ftp::kFtpErrorCancelled) << "error " << error;
    }
    if (testCase.reaction == EReaction::CallAgain) {
        EXPECT_EQ(nestedError, kRecursiveCall);
    }
    // Lets the stopped server run again before the fixture takes it down.
    if (testCase.reaction == EReaction::PauseServer)
        m_pServer->Resume();

    // Far less than the file arrived, and what did stays in the file.
    const auto partial = CSandbox::ReadFile(LocalPath("partial.exe"));
    ASSERT_TRUE(partial);
    EXPECT_LT(partial->size(), kBigSize);
    // Every byte reported in a status was also written to the file, and nothing was written
    // without being reported.
    EXPECT_EQ(partial->size(), Sum(log.blocks));
    EXPECT_EQ(*partial, m_strBig.substr(0, partial->size()));

    // From here on pConnection would point to a destroyed object, so this case must leave before
    // the checks that use it.
    if (testCase.reaction == EReaction::CloseAndLetGo) {
        EXPECT_TRUE(watcher.expired());
        return;
    }
    // Reached by Close and CallAgain. The connection object still exists for them, and it must
    // stay closed: later calls fail with the same cancel error.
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

// Two kinds of server and five reactions make ten runs.
INSTANTIATE_TEST_SUITE_P(Servers, FtpInterruptTest,
                         testing::Combine(testing::ValuesIn(kServerKinds), testing::ValuesIn(kReactions)),
                         [](const auto& info) {
                             return std::string(FtpServerKindName(std::get<0>(info.param))) +
                                    std::get<1>(info.param).name;
                         });

TEST_P(FtpServerTest, DownloadSlowerThanItsBoundEndsWithATimeOut)
{
    SBrokeredServerOptions options;
    options.nThrottleBytesPerSecond = kThrottle;
    StartServer(options);
    // Only the overall bound is short: a busy machine may hold the throttled server back for a while.
    SFtpTimeouts timeouts;
    // The allowed time is the base plus the expected size divided by the minimum rate: 1 s +
    // 3,145,851 / 1,048,576, about 4 seconds. The throttled server delivers only some 256 KiB in
    // that time.
    timeouts.transferBase = std::chrono::seconds(1);
    timeouts.nMinimumRate = 1024 * 1024;
    const auto connection = Connect(true, {}, {}, nullptr, timeouts);
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->SetCurrentDirectory("/pub"), EDirResult::Changed);
    // 1 s + 3 MiB at 1 MiB/s allowed; at 64 KiB/s the file would take most of a minute.
    std::uint64_t received = 0;
    // Accepts everything, so neither the sink nor the size bound can be the reason why the
    // transfer ends.
    const ftp::FtpSink sink = [&](const char*, std::size_t length) {
        received += length;
        return true;
    };
    const auto start = Clock::now();
    long error = 0;
    EXPECT_FALSE(connection->GetFile("020813-update.exe", sink, kBigSize, &error));
    EXPECT_EQ(error, kTimedOut);
    // The lower limit shows that the size was counted in: the base alone would have ended the
    // transfer after 1 second. Data kept coming all the while, so this bound is on the whole
    // transfer and not on silence.
    EXPECT_GT(SecondsSince(start), 3.5);
    EXPECT_LT(SecondsSince(start), 10.0);
    EXPECT_GT(received, 0u);
    EXPECT_LT(received, kBigSize);
}

TEST_P(FtpServerTest, ListingOfAServerThatFellSilentEndsAtItsTimeBound)
{
    StartServer();
    SFtpTimeouts timeouts = ShortFtpTimeouts();
    // Has to be set after ShortFtpTimeouts has filled the struct, or its value would replace this
    // one.
    timeouts.listing = std::chrono::seconds(2);
    const auto connection = Connect(true, {}, {}, nullptr, timeouts);
    ASSERT_TRUE(connection);
    // Paused only after the login, so that it is the listing and not Connect that meets the
    // silence.
    m_pServer->Pause();
    const CLogLines log;
    const auto start = Clock::now();
    bool found = true;
    long error = 0;
    EXPECT_TRUE(List(*connection, "*", &found, &error).empty());
    EXPECT_FALSE(found);
    EXPECT_EQ(error, kTimedOut);
    EXPECT_LT(SecondsSince(start), 10.0);
    EXPECT_TRUE(log.Contains("time bound")) << testing::PrintToString(log.Lines());
    // Once the server answers again, the connection logs in anew and lists.
    m_pServer->Resume();
    EXPECT_EQ(Names(List(*connection, "*-update.exe")), std::set<std::string>{"root-update.exe"});
}

TEST_P(FtpServerTest, IdleCallbackRunsWhileASlowDownloadWaitsAndCancelsItAtOnce)
{
    SBrokeredServerOptions options;
    options.nThrottleBytesPerSecond = kThrottle;
    StartServer(options);
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->SetCurrentDirectory("/pub"), EDirResult::Changed);
    std::vector<Clock::time_point> calls;
    std::optional<Clock::time_point> cancelled;
    // Returning true lets the transfer go on, false cancels it. The first call starts the clock
    // and the first one after a full second cancels, so there is a second's worth of calls to
    // measure.
    connection->SetIdleCallback([&] {
        calls.push_back(Clock::now());
        if (SecondsSince(calls.front()) < 1.0)
            return true;
        cancelled = Clock::now();
        return false;
    });
    SStatusLog log;
    connection->SetStatusCallback(log.Callback());
    long error = 0;
    EXPECT_FALSE(DownloadToPath(*connection, "020813-update.exe", LocalPath("slow.exe"), &error));
    const auto returned = Clock::now();
    EXPECT_EQ(error, ftp::kFtpErrorCancelled);
    ASSERT_TRUE(cancelled);
    // Measured from the moment of the cancel, not from the start: the transfer must not wait for
    // another block or a timeout before it returns.
    EXPECT_LT(std::chrono::duration<double>(returned - *cancelled).count(), 1.0);
    // Called about every 40 ms while it waited, not only when data came; the bound leaves room for
    // a loaded machine and still catches a poll of a quarter second or more.
    std::vector<double> gaps;
    // Differences between neighbouring calls in milliseconds; n calls give n - 1 gaps.
    for (std::size_t i = 1; i < calls.size(); ++i)
        gaps.push_back(std::chrono::duration<double, std::milli>(calls[i] - calls[i - 1]).count());
    // At 40 ms a second holds about 25 calls. Polling every 250 ms would give only about 4 gaps
    // and fail here already.
    ASSERT_GE(gaps.size(), 10u);
    // Puts the median in its place without sorting the rest. The median is used because a few long
    // pauses on a busy machine barely move it, while they would pull up an average.
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    EXPECT_LE(gaps[gaps.size() / 2], 100.0);
    // Some of the file came, in order, and the download ended as every download does.
    const auto partial = CSandbox::ReadFile(LocalPath("slow.exe"));
    ASSERT_TRUE(partial);
    EXPECT_GT(partial->size(), 0u);
    EXPECT_LT(partial->size(), kBigSize);
    EXPECT_EQ(*partial, m_strBig.substr(0, partial->size()));
    // A cancel through the idle callback reports the same run of statuses as a finished download,
    // with the partial size as its total.
    ExpectDownloadStatuses(log, partial->size());

    // The connection goes on working once the caller no longer cancels.
    connection->SetIdleCallback({});
    // Unlike Close, this way of cancelling ends only the transfer. Connection, login and current
    // folder remain, so the relative name still finds the file in pub.
    long sizeError = 0;
    EXPECT_EQ(connection->GetFileSize("021001-update.exe", &sizeError), std::optional<std::uint64_t>(1000))
        << sizeError;
}

TEST_P(FtpServerTest, OwnerLettingGoDuringADownloadKeepsTheConnectionUntilTheCallReturns)
{
    StartServer();
    // Not const, because the callback below resets it.
    auto connection = Connect();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->SetCurrentDirectory("/pub"), EDirResult::Changed);
    const std::weak_ptr<CFtpConnection> watcher = connection;
    CFtpConnection* const pConnection = connection.get();
    SStatusLog log;
    SStatusLog closing; ///< what the connection reports once the download has ended
    // Runs for every block; after the first one the reset has nothing left to do. At HandleClosing
    // the download is over and the callback is exchanged from inside itself, so that the closing
    // of the connection is recorded separately from that of the download.
    log.onStatus = [&](ftp::EFtpStatus status) {
        if (status == ftp::EFtpStatus::ResponseReceived)
            connection.reset();
        if (status == ftp::EFtpStatus::HandleClosing)
            pConnection->SetStatusCallback(closing.Callback());
    };
    pConnection->SetStatusCallback(log.Callback());
    long error = 0;
    // Letting go is not cancelling: the download has to finish with the complete file. pConnection
    // must not be used after this line, as the connection ends together with the call.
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
    StartServer();
    const auto connection = Connect();
    ASSERT_TRUE(connection);
    SStatusLog closing;
    connection->SetStatusCallback(closing.Callback());
    connection->Close();
    // The second call must do nothing: the log below holds a single HandleClosing.
    connection->Close();
    EXPECT_TRUE(connection->IsClosed());
    EXPECT_EQ(closing.statuses, std::vector<ftp::EFtpStatus>{ftp::EFtpStatus::HandleClosing});

    long error = 0;
    EXPECT_EQ(connection->SetCurrentDirectory("/pub", &error), EDirResult::Failed);
    EXPECT_EQ(error, ftp::kFtpErrorCancelled);
    // Cleared before each call so that the code left by the previous one cannot satisfy the next
    // check.
    error = 0;
    EXPECT_FALSE(connection->FindFiles(
        "*", [](const SFtpEntry&) { ADD_FAILURE(); }, &error));
    EXPECT_EQ(error, ftp::kFtpErrorCancelled);
    error = 0;
    EXPECT_FALSE(DownloadToPath(*connection, "root-update.exe", LocalPath("root.exe"), &error));
    EXPECT_EQ(error, ftp::kFtpErrorCancelled);
    // ReadFile gives an empty optional for a file that does not exist, so the refused download has
    // not even created one.
    EXPECT_FALSE(CSandbox::ReadFile(LocalPath("root.exe")));
    EXPECT_EQ(closing.statuses.size(), 1u);
}

TEST_P(FtpServerTest, ChangingFolderOnADeadServerFailsRatherThanBeingRefused)
{
    StartServer();
    const auto connection = Connect(true, {}, {}, nullptr, ShortFtpTimeouts());
    ASSERT_TRUE(connection);
    // Killed after the login, so the connection still believes it is in order and notices the loss
    // only at the folder change.
    m_pServer->Kill();
    long error = 0;
    EXPECT_EQ(connection->SetCurrentDirectory("/pub", &error), EDirResult::Failed);
    EXPECT_NE(error, 0);
    // kAccessDenied is kept for an answer from the server. A caller that saw it here would blame
    // the folder for a lost connection.
    EXPECT_NE(error, kAccessDenied);
}

// ---------------------------------------------------------------------------------------------
// Servers that are not there, do not answer, or are not a server setting at all.

TEST_F(FtpTest, ServerThatNeverAnswersFailsConnectWithATimeOut)
{
    // The system completes the TCP connection by itself, but no greeting ever follows. The
    // time-out is therefore that of an FTP login and not of reaching the host.
    const CLocalPort silent(true);
    const auto start = Clock::now();
    long error = 0;
    EXPECT_FALSE(m_pSession->Connect(silent.Address(), {}, {}, true, &error, ShortFtpTimeouts()));
    EXPECT_EQ(error, kTimedOut);
    EXPECT_LT(SecondsSince(start), 10.0);
    EXPECT_TRUE(silent.WasContacted());
}

TEST_F(FtpTest, IdleCallbackCancelsALoginThatWaits)
{
    const CLocalPort silent(true);
    const auto start = Clock::now();
    long error = 0;
    // The time bounds are left at their defaults; the callback allows 0.3 seconds of waiting and
    // then returns false. It shows that the idle callback already runs during Connect, before
    // there is a connection object to set one on.
    EXPECT_FALSE(m_pSession->Connect(silent.Address(), {}, {}, true, &error, {},
                                     [start] { return SecondsSince(start) < 0.3; }));
    EXPECT_EQ(error, ftp::kFtpErrorCancelled);
    EXPECT_LT(SecondsSince(start), 2.0);
}

TEST_F(FtpTest, PortWithoutServerFailsConnect)
{
    // Bound but not listening: the port stays occupied for the length of the test, so no other
    // program can start a server there and accept the connection.
    const CLocalPort closed(false);
    const CLogLines log;
    long error = 0;
    EXPECT_FALSE(m_pSession->Connect(closed.Address(), {}, {}, true, &error));
    EXPECT_EQ(error, kCouldNotConnect);
    EXPECT_TRUE(log.Contains("ovt.ftp: connecting failed: connection refused")) << testing::PrintToString(log.Lines());
}

TEST_F(FtpTest, ServerSettingThatIsNotAHostAndPortFailsBeforeAnythingIsSent)
{
    const CLocalPort silent(true);
    const std::string port = silent.Port();
    // Several entries contain the port of the silent socket. If the layer skipped the part it does
    // not accept and connected to the rest, the check at the end would see it. Others probe the
    // limits: port 0, port 65536 just above the highest one, an empty port, and an IPv6 address
    // without its brackets, where host and port cannot be told apart.
    const std::string servers[] = {"",
                                   "evil/x",
                                   "a@b",
                                   "user@127.0.0.1:" + port,
                                   "a b",
                                   "host\r\nQUIT",
                                   "127.0.0.1:",
                                   "127.0.0.1:0",
                                   "127.0.0.1:65536",
                                   "127.0.0.1:21:22",
                                   "::1",
                                   "[::1",
                                   "[no-address]:21",
                                   "ftp://",
                                   "http://127.0.0.1:" + port,
                                   "ftp://127.0.0.1:" + port + "/path"};
    for (const auto& server : servers) {
        SCOPED_TRACE(server);
        long error = 0;
        // Short time bounds keep the test brief even if one of the settings were to get through to
        // the network.
        EXPECT_FALSE(m_pSession->Connect(server, {}, {}, true, &error, ShortFtpTimeouts()));
        EXPECT_EQ(error, kMalformed);
    }
    EXPECT_FALSE(silent.WasContacted());
}

TEST_F(FtpTest, TlsIsNotPossibleHereAndFailsBeforeAnythingIsSent)
{
    const CLocalPort silent(true);
    const CLogLines log;
    for (const std::string scheme : {"ftps://", "FTPS://"}) {
        long error = 0;
        // A login is passed along on purpose: falling back to plain FTP would send it unencrypted,
        // so the call has to fail before a connection is opened, whatever the letter case of the
        // scheme.
        EXPECT_FALSE(m_pSession->Connect(scheme + silent.Address(), "updater", "s3cret pass", true, &error));
        EXPECT_EQ(error, kMalformed);
    }
    EXPECT_FALSE(silent.WasContacted());
    EXPECT_TRUE(log.Contains("ftps://")) << testing::PrintToString(log.Lines());
}

TEST_P(FtpServerTest, WellFormedServerSettingsReachTheServer)
{
    StartServer();
    long error = 0;
    // A host name in place of an address, so the setting has to go through name resolution.
    EXPECT_TRUE(m_pSession->Connect("localhost:" + std::to_string(m_pServer->Port()), {}, {}, true, &error)) << error;
    // A scheme for plain FTP in any letter case, and a trailing '/'.
    for (const std::string scheme : {"", "ftp://", "FTP://", "Ftp://"}) {
        // Four schemes and two endings make eight settings, all of which must lead to the same
        // server.
        for (const std::string end : {"", "/"}) {
            const std::string server = scheme + m_pServer->Address() + end;
            // The returned connection is a temporary and is released at the end of the statement,
            // so the logins follow one another and do not pile up.
            EXPECT_TRUE(m_pSession->Connect(server, {}, {}, true, &error)) << server << " error " << error;
        }
    }
    // An IPv6 literal gets as far as the network (nothing listens there, or the machine has none).
    EXPECT_FALSE(m_pSession->Connect("[::1]:" + std::to_string(m_pServer->Port() + 1), {}, {}, true, &error,
                                     ShortFtpTimeouts()));
    // Any network error will do. What counts is that the brackets and the port were understood and
    // the setting was not rejected as malformed.
    EXPECT_NE(error, kMalformed);
}

TEST(FtpErrorText, EveryCauseReadsInPlainWords)
{
    // Plain numbers instead of the constants above, as the list also covers codes that have none
    // there, such as 6 and 56. The texts end up in log lines that other tests search, for example
    // "login refused" and "connection refused".
    const std::pair<long, const char*> cases[] = {
        {7, "connection refused"},
        {6, "host name not found"},
        {67, "login refused"},
        {28, "timed out"},
        {9, "access denied"},
        {56, "connection lost"},
        {78, "file not found"},
        {ftp::kFtpErrorCancelled, "cancelled"},
        {63, "file larger than announced"},
        {23, "local write failed (disk full?)"},
        {ftp::kFtpErrorListingTooLarge, "listing too large"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(ftp::DescribeFtpError(code), text) << code;
    // A code without a text of its own must still give the reader something.
    EXPECT_FALSE(ftp::DescribeFtpError(12345).empty());
}

} // namespace
