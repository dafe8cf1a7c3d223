// How long each data connection of a reused control connection takes to open: 30 small files
// fetched in a row by one connection of the FTP layer, against each server, in passive and active
// mode. Each fetch is one data connection, so a wait before it opens shows as a slow fetch. On
// loopback a fetch takes about a millisecond; a fetch over 100 ms counts as a stall. "logins" is
// the number of control connections the server saw: 1 when the connection was reused throughout.
//
//   bench_data_connections [N]     N fetches per combination (default 30)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Ftp.h"
#include "platform/Network.h"
#include "tests/support/FtpDownload.h"
#include "tests/support/FtpServer.h"
#include "tests/support/Sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;
using ovt::test::CFtpServer;
using ovt::test::EFtpServerKind;

constexpr double kStallMs = 100;

struct SResult
{
    std::vector<double> fetchMs;
    int failures = 0;
};

SResult FetchInARow(ovt::platform::CInternetSession& session, const CFtpServer& server, bool bPassive, int fetches,
                    const std::string& localFolder)
{
    SResult result;
    const auto connection = session.Connect(server.Address(), {}, {}, bPassive);
    if (!connection ||
        connection->SetCurrentDirectory("/files") != ovt::platform::CFtpConnection::EDirResult::Changed) {
        result.failures = fetches;
        return result;
    }
    for (int fetch = 0; fetch < fetches; ++fetch) {
        const std::string name = "file" + std::to_string(fetch % 10);
        const auto started = Clock::now();
        const bool ok = ovt::test::DownloadToPath(*connection, name, localFolder + "/" + name);
        result.fetchMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        result.failures += ok ? 0 : 1;
    }
    return result;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int fetches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    ovt::test::CSandbox sandbox;
    sandbox.MakeFolder("ftp/files");
    sandbox.MakeFolder("local");
    for (int file = 0; file < 10; ++file)
        sandbox.WriteFile("ftp/files/file" + std::to_string(file), std::string(1000, static_cast<char>('a' + file)));
    ovt::platform::InitializeNetwork();
    const auto session = ovt::platform::CInternetSession::Open("bench");

    std::printf("%d fetches in a row on one control connection; a fetch over %.0f ms counts as a stall\n\n", fetches,
                kStallMs);
    std::printf("%-10s %-8s %10s %10s %8s %9s %8s  %s\n", "server", "mode", "median ms", "max ms", "stalls", "failures",
                "logins", "every fetch in ms");
    bool bAllGood = true;
    for (const EFtpServerKind kind : {EFtpServerKind::Vsftpd, EFtpServerKind::Pyftpdlib}) {
        std::string reason;
        if (!CFtpServer::IsAvailable(kind, &reason)) {
            std::printf("%-10s skipped: %s\n", CFtpServer::KindName(kind), reason.c_str());
            continue;
        }
        CFtpServer server(kind, sandbox.Path("ftp"));
        if (!server.Start(&reason)) {
            std::fprintf(stderr, "%s: %s\n", CFtpServer::KindName(kind), reason.c_str());
            return 1;
        }
        for (const bool bPassive : {true, false}) {
            const int loginsBefore = server.ControlConnections();
            const SResult result = FetchInARow(*session, server, bPassive, fetches, sandbox.Path("local"));
            const int logins = server.ControlConnections() - loginsBefore;
            const auto stalls =
                std::count_if(result.fetchMs.begin(), result.fetchMs.end(), [](double ms) { return ms > kStallMs; });
            const double max =
                result.fetchMs.empty() ? 0 : *std::max_element(result.fetchMs.begin(), result.fetchMs.end());
            std::printf("%-10s %-8s %10.2f %10.2f %8ld %9d %8d ", CFtpServer::KindName(kind),
                        bPassive ? "passive" : "active", Median(result.fetchMs), max, static_cast<long>(stalls),
                        result.failures, logins);
            for (const double ms : result.fetchMs)
                std::printf(" %.0f", ms);
            std::printf("\n");
            bAllGood = bAllGood && stalls == 0 && result.failures == 0 && logins == 1;
        }
    }
    return bAllGood ? 0 : 2;
}
