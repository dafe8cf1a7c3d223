#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ovt::platform {

class CDownloadFile;

/**
 * Checks a downloaded file against its detached signature in the minisign format (Ed25519; the
 * prehashed "ED" and the legacy "Ed" forms), with the publisher keys of the key files (minisign
 * public-key lines; comment lines and blank lines are skipped). The signature's trusted comment is
 * verified too, and its "file:" field must name the expected file name, so that a signed file
 * renamed to another name is refused.
 *
 * The check goes in steps, so that a file can be checked while it arrives: Begin takes the
 * signature and finds its key before any byte of the file is there; Follow gives the way to read
 * the file, Written tells how far it has come, and Finish gives the verdict. The prehashed form
 * reads back and hashes the file on a thread of its own as it grows, so the writer never waits for
 * the hash and the check at the end costs next to nothing; the legacy form signs the raw file, so
 * Finish reads it whole instead (at most 64 MiB). Each step that fails gives the reason in
 * pError: the signature, a key file or the file is unreadable, no key matches the signature's key
 * id, or a check fails. One check serves one file.
 */
class CSignatureCheck
{
public:
    /** Reads up to length bytes of the file at offset into data: the number read, 0 at its end, -1
     *  on failure. */
    using FileReader = std::function<std::int64_t(std::uint64_t offset, char* data, std::size_t length)>;

    CSignatureCheck();
    ~CSignatureCheck();
    CSignatureCheck(const CSignatureCheck&) = delete;
    CSignatureCheck& operator=(const CSignatureCheck&) = delete;

    /** Reads the signature file's text and the publisher keys of every file in publicKeysPaths (a
     *  file that is missing or gives no key is skipped); false when the signature cannot be read,
     *  no file gives a key, or no key matches the signature. */
    bool Begin(std::string_view signatureText, const std::vector<std::string>& publicKeysPaths,
               const std::string& expectedFileName, std::string* pError = nullptr);
    /** After a successful Begin, for the prehashed form: the file is read with reader, on another
     *  thread, only where Written has said it holds bytes. reader must work until Finish or
     *  Abandon. */
    void Follow(FileReader reader);
    /** The file followed holds nBytes more. */
    void Written(std::uint64_t nBytes);
    /** Ends the check without a verdict and stops reading the file, e.g. before it goes. */
    void Abandon();
    /** Verifies the file: the bytes it held as followed, or for the legacy form the whole
     *  downloaded file read back. After a successful Begin only; ends the check. */
    bool Finish(CDownloadFile& file, std::string* pError = nullptr);

private:
    /** Whether the file is checked as it is written (the prehashed form). */
    bool IsPrehashed() const;
    /** Reads the whole file for the legacy form into content; false with the reason in pError. */
    using WholeFileReader = std::function<bool(std::string& content, std::string* pError)>;
    bool FinishWith(const WholeFileReader& readWholeFile, std::string* pError);

    struct SState;
    std::unique_ptr<SState> m_pState;
};

} // namespace ovt::platform
