/*
 * Replays a download from local files to check a signature. Verify() reads the signature and
 * begins the check, then copies the signed file block by block into a download file, telling the
 * check after each block. The check reads the bytes back from that download file, not from the
 * source. The first step that fails sets the reason and ends the run.
 */
#include "tests/support/SignedDownload.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/DownloadFile.h"
#include "platform/Signature.h"

namespace ovt::test {

namespace {

namespace fs = std::filesystem;

// What an FTP download hands on at a time, about.
constexpr std::size_t kBlockBytes = 64 * 1024;

/** Opens path for reading where it is a regular file; otherwise reason says why. A pipe is never
 *  opened, as that would wait for a writer. */
std::optional<std::ifstream> OpenRegularFile(const std::string& path, const char* missing, const char* unreadable,
                                             std::string& reason)
{
    std::error_code error;
    // With an error code status() does not throw; a missing path gives not_found. Links are
    // followed, so a link to a regular file is accepted.
    const fs::file_type type = fs::status(path, error).type();
    std::ifstream stream;
    if (type == fs::file_type::regular)
        stream.open(path, std::ios::binary);
    if (stream.is_open())
        return stream;
    reason = type == fs::file_type::not_found ? missing : unreadable;
    return std::nullopt;
}

/** Writes what input holds into file block by block and tells check of each, as a download does. */
bool WriteAsDownloaded(std::ifstream& input, platform::CDownloadFile& file, platform::CSignatureCheck& check,
                       std::string& reason)
{
    std::string block(kBlockBytes, '\0');
    // The last, shorter block makes read() fail, yet gcount() still tells its length. 150000 bytes
    // come as 65536, 65536 and 18928; the next read yields 0 and ends the loop.
    while (input.read(block.data(), static_cast<std::streamsize>(block.size())) || input.gcount() > 0) {
        const auto length = static_cast<std::size_t>(input.gcount());
        if (!file.Write(block.data(), length)) {
            reason = "download file not written: " + file.LastErrorText();
            return false;
        }
        // Told only after the write succeeded, since the check may read up to this point through
        // the function given to Follow().
        check.Written(length);
    }
    // The loop ends the same way at the end of the file and on a read error; only bad() tells them
    // apart.
    if (input.bad()) {
        reason = "file unreadable";
        return false;
    }
    return true;
}

bool Verify(const SSignedFiles& files, const std::string& expectedFileName, const std::string& downloadFolder,
            std::string& reason)
{
    auto signature = OpenRegularFile(files.strSignature, "no signature", "signature file unreadable", reason);
    if (!signature)
        return false;
    const std::string signatureText{std::istreambuf_iterator<char>(*signature), std::istreambuf_iterator<char>()};
    platform::CSignatureCheck check;
    if (!check.Begin(signatureText, files.publicKeysPaths, expectedFileName, &reason))
        return false;

    auto input = OpenRegularFile(files.strFile, "file missing", "file unreadable", reason);
    if (!input)
        return false;
    std::error_code error;
    fs::create_directories(downloadFolder, error);
    platform::CDownloadFile file;
    if (!file.Create(downloadFolder, expectedFileName)) {
        reason = "download file not made: " + file.LastErrorText();
        return false;
    }
    // The function holds a reference to file, which is destroyed before check. Both paths below
    // therefore end the check, with Finish() or Abandon(), before the file is removed.
    check.Follow(
        [&file](std::uint64_t offset, char* data, std::size_t length) { return file.ReadAt(offset, data, length); });
    bool bPassed = false;
    if (WriteAsDownloaded(*input, file, check, reason))
        bPassed = check.Finish(file, &reason);
    else
        check.Abandon();
    file.Remove();
    return bPassed;
}

} // namespace

bool VerifyAsDownloaded(const SSignedFiles& files, const std::string& expectedFileName,
                        const std::string& downloadFolder, std::string* pError)
{
    std::string reason;
    const bool bPassed = Verify(files, expectedFileName, downloadFolder, reason);
    // pError is left untouched when the check passes.
    if (!bPassed && pError)
        *pError = reason;
    return bPassed;
}

} // namespace ovt::test
