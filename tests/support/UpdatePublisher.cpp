/*
 * Acts as the publisher of updates: makes a minisign key pair, writes files and signs them on
 * request. The constructor must have made the keys before Sign() can use them.
 * ServeMarkingInstaller() puts the parts together by publishing a signed script and starting an
 * FTP server on its folder.
 */
#include "tests/support/UpdatePublisher.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace ovt::test {

namespace {

void RunMinisign(const std::vector<std::string>& arguments)
{
    CChildProcess minisign;
    std::vector<std::string> argv{"minisign"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (!minisign.Start(argv, "/dev/null"))
        throw std::runtime_error("minisign cannot be started");
    minisign.CloseInput();
    // Reads the output to its end, so minisign cannot block on a full pipe before Wait() is
    // called.
    while (minisign.ReadLine()) {
    }
    const auto status = minisign.Wait();
    // A run ended by a signal has no exit code, so WIFEXITED is asked first.
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        throw std::runtime_error("minisign failed");
}

} // namespace

CUpdatePublisher::CUpdatePublisher(const std::string& folder)
    : m_strPublicKey(folder + "/publisher.pub"), m_strSecretKey(folder + "/publisher.key")
{
    std::filesystem::create_directories(folder);
    // -W makes a secret key without a password, so signing needs no input; -f replaces keys from
    // an earlier run.
    RunMinisign({"-G", "-f", "-W", "-p", m_strPublicKey, "-s", m_strSecretKey});
}

void CUpdatePublisher::WritePublicKey(const std::string& keyFile) const
{
    std::filesystem::copy_file(m_strPublicKey, keyFile, std::filesystem::copy_options::overwrite_existing);
}

void CUpdatePublisher::Publish(const std::string& folder, const std::string& name, const std::string& content,
                               bool bSign) const
{
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    chmod(path.c_str(), 0644);
    if (bSign)
        Sign(path);
}

void CUpdatePublisher::Sign(const std::string& file) const
{
    RunMinisign({"-S", "-s", m_strSecretKey, "-m", file});
}

std::string CUpdatePublisher::MarkingInstaller(const std::string& markFile, const std::string& label)
{
    // Appends, so each run adds a line and a test can count runs. The exit code is 0 unless
    // OVT_INSTALLER_EXIT says otherwise.
    return "#!/bin/sh\necho '" + label + "' >> '" + markFile + "'\nexit \"${OVT_INSTALLER_EXIT:-0}\"\n";
}

std::unique_ptr<CFtpServer> ServeMarkingInstaller(const CUpdatePublisher& publisher, const std::string& root,
                                                  const std::string& markFile, std::size_t nPadding,
                                                  std::uint64_t nBytesPerSecond, std::string& error)
{
    // The padding is a shell comment behind the exit line, so it changes the size but not what the
    // script does. At 100000 bytes per second, 1000000 of padding keep the download going for
    // about ten seconds.
    const std::string content =
        CUpdatePublisher::MarkingInstaller(markFile, "installed") + "#" + std::string(nPadding, 'x') + "\n";
    publisher.Publish(root + "/update", "021001-update.exe", content);
    SFtpServerOptions options;
    options.nThrottleBytesPerSecond = nBytesPerSecond;
    auto server = std::make_unique<CFtpServer>(EFtpServerKind::Pyftpdlib, root, options);
    // On failure the caller gets a null pointer, and the reason in error.
    if (!server->Start(&error))
        server.reset();
    return server;
}

} // namespace ovt::test
