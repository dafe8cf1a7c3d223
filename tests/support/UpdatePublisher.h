#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/FtpServer.h"

namespace ovt::test {

/**
 * A publisher of updates for tests: a minisign key pair made with the real minisign tool, and
 * installers written and signed with it, as a publisher would before uploading them.
 */
class CUpdatePublisher
{
public:
    /** Makes a key pair (without a password) in folder. */
    explicit CUpdatePublisher(const std::string& folder);

    /** Writes the public key as the agent's publisher key file. */
    void WritePublicKey(const std::string& keyFile) const;

    /** Writes an installer into folder and, when bSign, its signature <name>.minisig beside it. */
    void Publish(const std::string& folder, const std::string& name, const std::string& content,
                 bool bSign = true) const;

    /** Signs a file: writes <file>.minisig. */
    void Sign(const std::string& file) const;

    /** An installer program that appends label to markFile when it runs, and ends with the exit
     *  code OVT_INSTALLER_EXIT gives in its environment (0 without it). */
    static std::string MarkingInstaller(const std::string& markFile, const std::string& label);

private:
    std::string m_strPublicKey;
    std::string m_strSecretKey;
};

/**
 * Serves one signed installer, 021001-update.exe in root/update, that appends "installed" to
 * markFile when it runs, padded with nPadding bytes: from a pyftpdlib server on root, sending at
 * most nBytesPerSecond where given. Null, and why in error, when the server did not start.
 */
std::unique_ptr<CFtpServer> ServeMarkingInstaller(const CUpdatePublisher& publisher, const std::string& root,
                                                  const std::string& markFile, std::size_t nPadding,
                                                  std::uint64_t nBytesPerSecond, std::string& error);

} // namespace ovt::test
