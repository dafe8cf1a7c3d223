// Download throughput of an update run against the curl command-line tool doing the same requests,
// from one local FTP server in one run, and the memory the agent's process needs for it. The
// installer is published without a signature, so the run ends right after the download ("Error
// installing update.") and its time is the download's.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

#include <QApplication>

#include "agent/qt/QtUpdateUi.h"
#include "agent/update/UpdateSession.h"
#include "platform/Network.h"
#include "shared/AgentSettings.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FtpServer.h"
#include "tests/support/Sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kFileSize = 256ULL << 20;
constexpr int kRounds = 7;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Best(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

long PeakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void WriteInstaller(const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    out << "#!/bin/sh\nexit 0\n";
    std::vector<char> block(1 << 20, '#');
    for (std::uint64_t written = 0; written < kFileSize; written += block.size())
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

double TimeSession(ovt::CAgentSettings& settings)
{
    std::filesystem::remove_all(settings.GetDownloadPath(""));
    ovt::CQtUpdateUi ui;
    ovt::CUpdateSession session(settings, ui, settings.m_strServer, "", "", "/update/", true);
    session.ShowProgress(true);
    const auto started = Clock::now();
    const bool connected = session.Connect();
    session.CheckAndInstall("");
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (!connected || session.m_strMessage != "Error installing update.")
        std::fprintf(stderr, "unexpected outcome: %s\n", session.m_strMessage.c_str());
    return seconds;
}

// curl does what the update run does on one control connection: list the folder, fetch the
// installer, ask for its signature.
double TimeCurl(const std::string& folderUrl, const std::string& target)
{
    ovt::test::CChildProcess curl;
    const auto started = Clock::now();
    curl.Start({"curl", "--silent", "--output", "/dev/null", folderUrl, "--output", target,
                folderUrl + "021001-update.exe", "--output", target + ".minisig",
                folderUrl + "021001-update.exe.minisig"});
    curl.CloseInput();
    curl.Wait(std::chrono::minutes(5));
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::filesystem::remove(target);
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    ovt::test::CSandbox sandbox;
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    ovt::platform::InitializeNetwork();

    sandbox.MakeFolder("ftp/update");
    sandbox.MakeFolder("home/orvanta");
    WriteInstaller(sandbox.Path("ftp/update/021001-update.exe"));
    // vsftpd by default (where it can run), the server the figures in docs/performance.md were taken on.
    const bool bPyftpdlib = argc > 1 && std::string(argv[1]) == "pyftpdlib";
    const auto kind = bPyftpdlib || !ovt::test::CFtpServer::IsAvailable(ovt::test::EFtpServerKind::Vsftpd)
                          ? ovt::test::EFtpServerKind::Pyftpdlib
                          : ovt::test::EFtpServerKind::Vsftpd;
    ovt::test::CFtpServer server(kind, sandbox.Path("ftp"));
    std::string error;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "FTP server: %s\n", error.c_str());
        return 1;
    }

    ovt::CAgentSettings settings;
    settings.m_strServer = server.Address();
    settings.m_strOrvantaDirectory = sandbox.Path("home/orvanta");
    settings.SetAgentFolder(sandbox.Path("agent"));
    const std::string folderUrl = "ftp://" + server.Address() + "/update/";

    const long rssBefore = PeakRssKiB();
    std::vector<double> sessionTimes, curlTimes;
    for (int round = 0; round < kRounds; ++round) {
        curlTimes.push_back(TimeCurl(folderUrl, sandbox.Path("curl-download")));
        sessionTimes.push_back(TimeSession(settings));
        std::printf("round %d                 session %.3f s, curl %.3f s\n", round + 1, sessionTimes.back(),
                    curlTimes.back());
    }
    const long rssGrowth = PeakRssKiB() - rssBefore;

    const double mib = static_cast<double>(kFileSize) / (1 << 20);
    std::printf("server                  %s on 127.0.0.1\n", ovt::test::CFtpServer::KindName(kind));
    std::printf("file                    %.0f MiB, %d rounds\n", mib, kRounds);
    std::printf("                        best                      median\n");
    std::printf("update session          %.3f s  %6.1f MiB/s     %.3f s  %6.1f MiB/s  (progress window shown)\n",
                Best(sessionTimes), mib / Best(sessionTimes), Median(sessionTimes), mib / Median(sessionTimes));
    std::printf("curl command-line tool  %.3f s  %6.1f MiB/s     %.3f s  %6.1f MiB/s\n", Best(curlTimes),
                mib / Best(curlTimes), Median(curlTimes), mib / Median(curlTimes));
    // Loopback connections here now and then lose a second to a TCP retransmission, on either side;
    // the best round of each shows what the programs themselves can do.
    std::printf("ratio session/curl      %.2f (best rounds)\n", Best(curlTimes) / Best(sessionTimes));
    std::printf("peak memory growth      %ld KiB over the downloads\n", rssGrowth);
    return 0;
}
