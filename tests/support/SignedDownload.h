#pragma once

#include <string>
#include <vector>

namespace ovt::test {

/** The files of a signed download as they lie on disk. */
struct SSignedFiles
{
    std::string strFile;                      ///< the file that was signed
    std::string strSignature;                 ///< its detached signature
    std::vector<std::string> publicKeysPaths; ///< the publisher key files
};

/**
 * Checks a signed file the way an update run checks a download: the signature's text begins the
 * check (CSignatureCheck::Begin), the file's bytes are written block by block into a download file
 * (CDownloadFile) named expectedFileName in downloadFolder while the check follows them, and
 * Finish gives the verdict over that download file, which then goes. @return false with the
 * reason in pError: the check's, or where a file cannot be read here "no signature" / "signature
 * file unreadable" and "file missing" / "file unreadable", as a missing or odd file on the server
 * would fail the download.
 */
bool VerifyAsDownloaded(const SSignedFiles& files, const std::string& expectedFileName,
                        const std::string& downloadFolder, std::string* pError = nullptr);

} // namespace ovt::test
