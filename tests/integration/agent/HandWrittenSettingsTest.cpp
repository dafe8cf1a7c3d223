/*
 * Feeds the agent a settings file with awkward values and follows them out to an FTP server and
 * back into the file. For each case the trimmed values set up the server, the untrimmed ones are
 * written to the file, and the server's command log, the installer's mark and the rewritten file
 * are compared with the trimmed ones. The server starts before the file is written, since its
 * address goes in there, and the agent starts after both.
 */
#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/NamedObjects.h"
#include "shared/AgentSettings.h"
#include "shared/ObjectNames.h"
#include "shared/UpdateRequest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FtpServer.h"
#include "tests/support/Installation.h"
#include "tests/support/Sandbox.h"
#include "tests/support/UpdatePublisher.h"
#include "tests/support/Wait.h"

namespace ovt {
namespace {

using namespace std::chrono_literals;

constexpr const char* kInstaller = "021001-update.exe";

/** Settings an administrator writes by hand; each value as written, blanks around it included. */
struct SHandWrittenCase
{
    const char* description;
    std::string strUser;
    std::string strPassword;
    std::string strPathToFile;
    const char* passiveFtp;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// SHandWrittenCase; without it a failure would dump the parameter instead of naming it.
void PrintTo(const SHandWrittenCase& c, std::ostream* pOut)
{
    *pOut << c.description;
}

std::string Trimmed(const std::string& text)
{
    // Nothing but blanks, or nothing at all, gives npos and so an empty string; substr would throw
    // on it. For "  ab " first is 2, the last non-blank is at 3, and 3 - 2 + 1 = 2 characters are
    // taken.
    const auto first = text.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

/** A folder path of about 1,000 characters, in components the file system accepts. */
std::string LongFolder()
{
    // Four components of 1 + 240 characters make 964; the last adds a '/', 1000 - 964 - 2 = 34
    // times 'e' and the final '/', which gives exactly 1,000. Each component stays below the 255
    // bytes that Linux file systems commonly allow.
    std::string path;
    for (char c : {'a', 'b', 'c', 'd'})
        path += "/" + std::string(240, c);
    return path + "/" + std::string(1000 - path.size() - 2, 'e') + "/";
}

const SHandWrittenCase kCases[] = {
    {"commas, semicolons, backslashes, quotes, equals signs, blanks at both ends", "  up,da;te\\\"x\"=y  ",
     "\t p,a;s\\s\"w\"=rd ", " /pub,1;x\\y\"z\"=w/ ", "1"},
    {"1,000 characters", std::string(1000, 'u'), std::string(1000, 'p'), LongFolder(), "0"},
};

// The agent as a real process, with settings written by hand, asked for an update as the launcher
// asks: what reaches the FTP server is what the file says.
class HandWrittenSettingsTest : public testing::TestWithParam<SHandWrittenCase>
{
protected:
    void SetUp() override
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        m_installation.CopyIntoAgentDir(OVT_AGENT_EXE, "OVTHotlist.exe");
        m_publisher.WritePublicKey(m_installation.AgentDir() + "/OVTHotlist.pub");
    }

    void StartAgent()
    {
        ASSERT_TRUE(m_agent.Start({m_installation.AgentProgram()}));
        // Open gives null until the agent has made the event, so a handle is the sign that it is
        // up; it is kept for the request.
        ASSERT_TRUE(
            test::WaitUntil([&] { return (m_pAutoUpdate = platform::CEvent::Open(kAutoUpdateEvent)) != nullptr; }));
    }

    void ShutDownAgent()
    {
        std::unique_ptr<platform::CEvent> shutdown;
        ASSERT_TRUE(test::WaitUntil([&] { return (shutdown = platform::CEvent::Open(kShutdownEvent)) != nullptr; }));
        shutdown->Set();
        EXPECT_EQ(test::ExitCode(m_agent.Wait(30s)), 0);
        // A handle kept here would keep the event alive, and the next StartAgent could open that
        // one before the new agent had made its own.
        m_pAutoUpdate.reset();
    }

    std::string SettingsText() const
    {
        return test::CSandbox::ReadFile(m_installation.SettingsFile()).value_or("<missing>");
    }

    test::CSandbox m_sandbox;
    test::CInstallation m_installation{m_sandbox};
    test::CUpdatePublisher m_publisher{m_sandbox.Path("publisher")};
    test::CChildProcess m_agent;
    std::unique_ptr<platform::CEvent> m_pAutoUpdate;
};

TEST_P(HandWrittenSettingsTest, ValuesReachTheServerAndSurviveTheAgentsRewrite)
{
    const SHandWrittenCase& c = GetParam();
    const std::string user = Trimmed(c.strUser), password = Trimmed(c.strPassword);
    const std::string folder = Trimmed(c.strPathToFile);
    m_publisher.Publish(m_sandbox.Path("ftp") + folder, kInstaller,
                        test::CUpdatePublisher::MarkingInstaller(m_sandbox.Path("installed.log"), "021001"));
    test::SFtpServerOptions options;
    options.bAnonymous = false;
    options.strUser = user;
    options.strPassword = password;
    test::CFtpServer server(test::EFtpServerKind::Pyftpdlib, m_sandbox.Path("ftp"), options);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    const std::string serverLine = "Server=" + server.Address();
    // The raw values go in, outer blanks included, between comment lines of both kinds. Without
    // AskForConfirmation=0 the agent could stop at a question that nobody here answers.
    m_sandbox.WriteFile("home/.config/Orvanta/OVTHotlist.conf",
                        "; Update server of this machine, set by hand\n"
                        "[Params]\n" +
                            serverLine + "\nUser=" + c.strUser + "\nPass=" + c.strPassword +
                            "\nPathToFile=" + c.strPathToFile + "\nPassiveFTP=" + c.passiveFtp +
                            "\n# ask nobody\nEnableAutoUpdate=1\nAskForConfirmation=0\n");

    StartAgent();
    // RequestUpdateAndWait blocks, so it has a thread of its own and the test can give up after 60
    // s. The future of std::async also waits for its thread when destroyed, so even a failing test
    // has to get the request released first.
    auto result = std::async(std::launch::async, [this] { return RequestUpdateAndWait(*m_pAutoUpdate); });
    const bool bAnswered = result.wait_for(60s) == std::future_status::ready;
    if (!bAnswered)
        m_agent.Kill(); // releases the request, which would otherwise keep the test waiting
    ASSERT_TRUE(bAnswered) << "the agent did not answer the update request";
    EXPECT_EQ(result.get(), EUpdateRequestResult::Answered);

    // The server saw the user name and the folder exactly; the installer ran, so the password let
    // the agent in.
    const std::vector<std::string> commands = server.Commands();
    const auto seen = [&](const std::string& command) {
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    };
    EXPECT_TRUE(seen("USER " + user)) << "the user name did not arrive as written";
    // A folder is asked for without its final '/'.
    EXPECT_TRUE(seen("CWD " + folder.substr(0, folder.size() - 1)))
        << "the folder did not arrive as written: " << ::testing::PrintToString(commands);
    EXPECT_EQ(test::CSandbox::ReadFile(m_sandbox.Path("installed.log")).value_or(""), "021001\n")
        << "no installation: the login or the download failed";
    ShutDownAgent();

    // Rewritten by the agent (the password sealed, the installation recorded), the hand-written
    // values stand as they were written.
    const std::string text = SettingsText();
    // Whole lines are looked for, line ends included, so a value cut short or with a blank left at
    // its end is not found.
    for (const std::string& line : {serverLine, "User=" + user, "PathToFile=" + folder})
        EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << " not kept in:\n" << text;
    EXPECT_EQ(text.find("\nPass=" + password), std::string::npos) << "the password stayed in clear";
    CAgentSettings stored;
    stored.LoadSettings();
    EXPECT_EQ(stored.m_strUser, user);
    EXPECT_EQ(stored.m_strPassword, password);
    EXPECT_EQ(stored.m_strPathToFile, folder);

    // A start with nothing to change leaves the file alone.
    struct stat before
    {
    };
    // A replaced file has a new inode, one written in place a new modification time, so the two
    // together also catch a rewrite with the same content.
    ASSERT_EQ(stat(m_installation.SettingsFile().c_str(), &before), 0);
    StartAgent();
    ShutDownAgent();
    struct stat after
    {
    };
    ASSERT_EQ(stat(m_installation.SettingsFile().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(SettingsText(), text);
}

// Named by index, as GoogleTest accepts only letters, digits and underscores in these names and
// the descriptions hold blanks and commas.
INSTANTIATE_TEST_SUITE_P(Cases, HandWrittenSettingsTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::to_string(info.index); });

} // namespace
} // namespace ovt
