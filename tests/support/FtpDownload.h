#pragma once

#include <string>

#include "platform/Ftp.h"

namespace ovt::test {

/**
 * Downloads remoteName of the connection's current folder into localPath, without a size bound:
 * the file is created with mode 0600 or overwritten once the server starts sending (a missing
 * remote file leaves it alone); what arrived before a failure stays in it. The error code is the
 * connection's, or kFtpErrorWriteError where the local file could not be written.
 */
bool DownloadToPath(platform::CFtpConnection& connection, const std::string& remoteName, const std::string& localPath,
                    long* pError = nullptr);

} // namespace ovt::test
