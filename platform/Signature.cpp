#include "platform/Signature.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef OVT_HASH_WITH_LIBSODIUM
#include <openssl/evp.h>
#endif
#include <sodium.h>

#include "platform/DownloadFile.h"
#include "platform/Fail.h"
#include "platform/Text.h"
#ifdef _WIN32
#include "platform/win32/WideText.h"
#endif

namespace ovt::platform {

namespace {

constexpr std::size_t kAlgorithmBytes = 2;
constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kReadChunkBytes = 64 * 1024;
// minisign cuts comments to about 3000 bytes; a longer line is not from a signature file.
constexpr std::size_t kMaxLineBytes = 4 * 1024;

constexpr std::string_view kUntrustedCommentPrefix = "untrusted comment:";
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
constexpr std::string_view kFileFieldPrefix = "file:";
constexpr std::string_view kLegacyAlgorithm = "Ed";
constexpr std::string_view kPrehashedAlgorithm = "ED";

/** What a file is called in failure reasons, and how large it may be before it is refused unread. */
struct SFileKind
{
    std::string_view name;
    std::string_view missingReason;
    std::size_t nMaxBytes = 0;
};

// A signature file is four short lines and a key file a handful.
constexpr SFileKind kSignatureFile{"signature file", "no signature", 8 * 1024};
constexpr SFileKind kKeyFile{"publisher key file", "no publisher key", 64 * 1024};
// The size limit holds for the legacy form only: it signs the raw file, and Ed25519 cannot verify a
// message in pieces, so the whole file has to be in memory. Larger installers must be signed in the
// prehashed form (minisign's default), which is verified over a hash of the file read in chunks.
constexpr SFileKind kSignedFile{"file", "file missing", 64 * 1024 * 1024};

using CKeyId = std::array<unsigned char, kKeyIdBytes>;
using CEd25519Signature = std::array<unsigned char, crypto_sign_BYTES>;
using CHash = std::array<unsigned char, crypto_generichash_BYTES_MAX>;

struct SPublicKey
{
    CKeyId keyId{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct SSignature
{
    bool bPrehashed = false;
    CKeyId keyId{};
    CEd25519Signature signature{};
    std::string strTrustedComment;
    CEd25519Signature globalSignature{};
};

#ifdef _WIN32
// Binary, as the C runtime would otherwise translate line ends; not inherited by programs started
// meanwhile. An open there does not wait for a pipe's writer.
constexpr int kOpenForReading = O_RDONLY | O_BINARY | O_NOINHERIT;
#else
// O_NONBLOCK keeps the open of a pipe from waiting for a writer and changes nothing for regular files.
constexpr int kOpenForReading = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
#endif

/** Opens the file for reading; on Windows by its wide name, since our paths are UTF-8. */
int OpenForReading(const std::string& path)
{
#ifdef _WIN32
    return _wopen(Widen(path).c_str(), kOpenForReading);
#else
    return open(path.c_str(), kOpenForReading);
#endif
}

/**
 * A regular file open for reading, closed when the object ends. Folders, pipes and devices are
 * refused, as a read from them could block or never end.
 */
class CInputFile
{
public:
    explicit CInputFile(const std::string& path) : m_nFd(OpenForReading(path))
    {
        m_bMissing = m_nFd < 0 && errno == ENOENT;
        struct stat info = {};
        if (m_nFd >= 0 && fstat(m_nFd, &info) == 0 && S_ISREG(info.st_mode))
            m_nSize = static_cast<std::size_t>(info.st_size);
        else
            Close();
    }
    ~CInputFile() { Close(); }
    CInputFile(const CInputFile&) = delete;
    CInputFile& operator=(const CInputFile&) = delete;

    bool IsOpen() const { return m_nFd >= 0; }
    bool IsMissing() const { return m_bMissing; }
    std::size_t Size() const { return m_nSize; }

    /** Passes the bytes, chunk by chunk, to consume, which returns false to stop. Memory stays the
     *  same whatever the size of the file. @return false on a read error or when consume stopped. */
    bool ReadChunks(const std::function<bool(std::span<const unsigned char>)>& consume) const
    {
        std::vector<unsigned char> buffer(kReadChunkBytes);
        for (;;) {
            const ssize_t got = read(m_nFd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return got == 0;
            if (!consume(std::span(buffer.data(), static_cast<std::size_t>(got))))
                return false;
        }
    }

private:
    void Close()
    {
        if (m_nFd >= 0)
            close(m_nFd);
        m_nFd = -1;
    }

    int m_nFd;
    bool m_bMissing = false;
    std::size_t m_nSize = 0;
};

bool FailToOpen(const CInputFile& file, const SFileKind& kind, std::string* pError)
{
    return Fail(pError, file.IsMissing() ? std::string(kind.missingReason) : std::string(kind.name) + " unreadable");
}

bool FailTooLarge(const SFileKind& kind, std::string* pError)
{
    return Fail(pError, std::string(kind.name) + " too large");
}

// Reads a whole file of at most kind.nMaxBytes; a file that grows past that while it is read is
// refused too.
bool ReadWholeFile(const std::string& path, const SFileKind& kind, std::string& content, std::string* pError)
{
    const CInputFile file(path);
    if (!file.IsOpen())
        return FailToOpen(file, kind, pError);
    if (file.Size() > kind.nMaxBytes)
        return FailTooLarge(kind, pError);
    content.clear();
    content.reserve(file.Size());
    const bool read = file.ReadChunks([&](std::span<const unsigned char> chunk) {
        content.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return content.size() <= kind.nMaxBytes;
    });
    if (!read)
        return content.size() > kind.nMaxBytes ? FailTooLarge(kind, pError)
                                               : Fail(pError, std::string(kind.name) + " unreadable");
    return true;
}

// The lines of text, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    for (;;) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            return lines;
        text.remove_prefix(end + 1);
    }
}

// Decodes padded standard base64 that must give exactly out.size() bytes; anything else in the
// text, or a longer or shorter result, fails.
template <std::size_t N> bool DecodeBase64(std::string_view text, std::array<unsigned char, N>& out)
{
    std::size_t length = 0;
    return sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                             sodium_base64_VARIANT_ORIGINAL) == 0 &&
           length == out.size();
}

// Decodes a base64 line of the algorithm, a key id and a payload (a public key or a signature).
// @return the algorithm, or empty when the line is no such thing.
template <std::size_t N>
std::string DecodeKeyedLine(std::string_view line, CKeyId& keyId, std::array<unsigned char, N>& payload)
{
    std::array<unsigned char, kAlgorithmBytes + kKeyIdBytes + N> raw{};
    if (!DecodeBase64(line, raw))
        return {};
    const auto keyIdStart = raw.begin() + kAlgorithmBytes;
    std::copy(keyIdStart, keyIdStart + kKeyIdBytes, keyId.begin());
    std::copy(keyIdStart + kKeyIdBytes, raw.end(), payload.begin());
    return std::string(raw.begin(), keyIdStart);
}

// A key line: "Ed", the key id and the Ed25519 public key.
bool ParsePublicKey(std::string_view line, SPublicKey& key)
{
    return DecodeKeyedLine(line, key.keyId, key.key) == kLegacyAlgorithm;
}

// The usable keys of a key file; comment lines, blank lines and lines that are no key are skipped.
std::vector<SPublicKey> ParsePublicKeys(std::string_view content)
{
    std::vector<SPublicKey> keys;
    for (const std::string_view rawLine : SplitLines(content)) {
        const std::string_view line = TrimBlanks(rawLine);
        if (line.empty() || line.starts_with('#') || line.starts_with(kUntrustedCommentPrefix))
            continue;
        if (SPublicKey key; ParsePublicKey(line, key))
            keys.push_back(key);
    }
    return keys;
}

// The keys of every key file. A file that gives no key is skipped, so that one damaged or missing
// file does not lock out the keys of another; without any key the reason names the first file
// that is there but could not be used, as a missing file is the ordinary case.
bool LoadPublicKeys(const std::vector<std::string>& paths, std::vector<SPublicKey>& keys, std::string* pError)
{
    std::string reason(kKeyFile.missingReason);
    bool bReasonFound = false;
    for (const std::string& path : paths) {
        std::string content;
        std::string fileError;
        if (!ReadWholeFile(path, kKeyFile, content, &fileError)) {
            if (!bReasonFound && fileError != kKeyFile.missingReason) {
                reason = fileError;
                bReasonFound = true;
            }
            continue;
        }
        const std::vector<SPublicKey> fileKeys = ParsePublicKeys(content);
        keys.insert(keys.end(), fileKeys.begin(), fileKeys.end());
    }
    return !keys.empty() || Fail(pError, reason);
}

// Line 2 of a signature file: the algorithm, the key id and the signature of the file.
bool ParseFileSignatureLine(std::string_view line, SSignature& signature)
{
    const std::string algorithm = DecodeKeyedLine(TrimBlanks(line), signature.keyId, signature.signature);
    signature.bPrehashed = algorithm == kPrehashedAlgorithm;
    return signature.bPrehashed || algorithm == kLegacyAlgorithm;
}

// The four lines: untrusted comment, file signature, trusted comment, global signature. Only blank
// lines may follow.
bool ParseSignature(std::string_view content, SSignature& signature)
{
    const std::vector<std::string_view> lines = SplitLines(content);
    const auto isOverlong = [](std::string_view line) { return line.size() > kMaxLineBytes; };
    const auto isBlank = [](std::string_view line) { return TrimBlanks(line).empty(); };
    if (lines.size() < 4 || std::ranges::any_of(lines, isOverlong) ||
        !std::ranges::all_of(std::span(lines).subspan(4), isBlank))
        return false;
    if (!lines[0].starts_with(kUntrustedCommentPrefix) || !lines[2].starts_with(kTrustedCommentPrefix))
        return false;
    signature.strTrustedComment = lines[2].substr(kTrustedCommentPrefix.size());
    return ParseFileSignatureLine(lines[1], signature) && DecodeBase64(TrimBlanks(lines[3]), signature.globalSignature);
}

const SPublicKey* FindKey(const std::vector<SPublicKey>& keys, const CKeyId& keyId)
{
    const auto found = std::ranges::find(keys, keyId, &SPublicKey::keyId);
    return found == keys.end() ? nullptr : &*found;
}

bool VerifyEd25519(const CEd25519Signature& signature, std::span<const unsigned char> message, const SPublicKey& key)
{
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.key.data()) == 0;
}

// The global signature covers the file signature followed by the trusted comment, so the comment
// cannot be edited nor moved to another signature.
bool VerifyTrustedComment(const SSignature& signature, const SPublicKey& key)
{
    std::vector<unsigned char> message(signature.signature.begin(), signature.signature.end());
    message.insert(message.end(), signature.strTrustedComment.begin(), signature.strTrustedComment.end());
    return VerifyEd25519(signature.globalSignature, message, key);
}

// The value of the first "file:" field of a trusted comment; fields are separated by tabs.
std::optional<std::string_view> FileField(std::string_view comment)
{
    for (;;) {
        const auto tab = comment.find('\t');
        const std::string_view field = comment.substr(0, tab);
        if (field.starts_with(kFileFieldPrefix))
            return field.substr(kFileFieldPrefix.size());
        if (tab == std::string_view::npos)
            return std::nullopt;
        comment.remove_prefix(tab + 1);
    }
}

bool CheckNamedFile(const SSignature& signature, const std::string& expectedFileName, std::string* pError)
{
    const std::optional<std::string_view> named = FileField(signature.strTrustedComment);
    if (!named)
        return Fail(pError, "signature names no file");
    return *named == expectedFileName || Fail(pError, "signature names another file");
}

} // namespace

namespace {

/**
 * BLAKE2b-512 in steps. The Linux build takes libcrypto's, which is about twice as fast here as
 * libsodium's portable one: on a large installer the hash, not the network, sets the pace. The
 * Windows build has no libcrypto and takes libsodium's.
 */
class CBlake2b512
{
public:
#ifdef OVT_HASH_WITH_LIBSODIUM
    bool Init()
    {
        return crypto_generichash_init(&m_state, nullptr, 0, CHash().size()) == 0;
    }
    bool Update(const unsigned char* data, std::size_t length)
    {
        return crypto_generichash_update(&m_state, data, length) == 0;
    }
    bool Final(CHash& hash)
    {
        return crypto_generichash_final(&m_state, hash.data(), hash.size()) == 0;
    }

private:
    crypto_generichash_state m_state{};
#else
    bool Init()
    {
        return m_pContext && EVP_DigestInit_ex(m_pContext.get(), EVP_blake2b512(), nullptr) == 1;
    }
    bool Update(const unsigned char* data, std::size_t length)
    {
        return EVP_DigestUpdate(m_pContext.get(), data, length) == 1;
    }
    bool Final(CHash& hash)
    {
        unsigned int length = 0;
        return EVP_DigestFinal_ex(m_pContext.get(), hash.data(), &length) == 1 && length == hash.size();
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_pContext{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
#endif
};

/**
 * BLAKE2b-512 of a file that is being written, computed on a thread of its own that reads the
 * file back as it grows. The writer only says how far the file has come and never waits for the
 * hash: what the hash has not caught up with yet waits in the system's file cache, which holds
 * the written bytes anyway, so memory stays one buffer whatever the lag. The bytes hashed are
 * the ones the file holds. Without a thread to spare, it hashes on the writer's.
 */
class CFollowingHash
{
public:
    explicit CFollowingHash(CSignatureCheck::FileReader reader) : m_reader(std::move(reader))
    {
        try {
            m_buffer.resize(kReadBytes);
        } catch (const std::bad_alloc&) {
            return;
        }
        m_bUsable = m_hash.Init();
        try {
            m_thread = std::thread([this] { HashAsWritten(); });
        } catch (const std::system_error&) {
        }
    }
    ~CFollowingHash() { Abandon(); }
    CFollowingHash(const CFollowingHash&) = delete;
    CFollowingHash& operator=(const CFollowingHash&) = delete;

    /** The file now holds nBytes more. */
    void Written(std::uint64_t nBytes)
    {
        if (!m_thread.joinable()) {
            m_nWritten += nBytes;
            HashUpTo(m_nWritten);
            return;
        }
        {
            const std::lock_guard lock(m_mutex);
            m_nWritten += nBytes;
        }
        m_written.notify_one();
    }

    enum class EFailure
    {
        None,
        Unreadable,   ///< the file gave fewer bytes than were written, or a read failed
        CryptoFailed, ///< the crypto library failed
    };

    /** The hash of every byte written, once the thread has caught up; ends the thread. */
    std::optional<CHash> Final(EFailure& failure)
    {
        Stop();
        CHash hash{};
        if (!m_bUsable)
            failure = EFailure::CryptoFailed;
        else if (m_bUnreadable || m_nHashed != m_nWritten)
            failure = EFailure::Unreadable;
        else
            failure = m_hash.Final(hash) ? EFailure::None : EFailure::CryptoFailed;
        return failure == EFailure::None ? std::optional(hash) : std::nullopt;
    }

    /** Ends the thread without waiting for the bytes it has not hashed yet. */
    void Abandon()
    {
        m_bAbandoned = true;
        Stop();
    }

private:
    // Small enough to stay in the processor's cache between the read and the hash.
    static constexpr std::size_t kReadBytes = 256 * 1024;

    void HashAsWritten()
    {
        for (;;) {
            std::uint64_t nWritten = 0;
            {
                std::unique_lock lock(m_mutex);
                m_written.wait(lock, [&] { return m_nWritten > m_nHashed || m_bEnd; });
                if (m_nWritten == m_nHashed)
                    return;
                nWritten = m_nWritten;
            }
            if (!HashUpTo(nWritten))
                return;
        }
    }

    // Reads and hashes the file from where the hash stands up to end; false when that failed or
    // the hash was abandoned.
    bool HashUpTo(std::uint64_t end)
    {
        while (m_bUsable && !m_bUnreadable && !m_bAbandoned && m_nHashed < end) {
            const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBytes, end - m_nHashed));
            const std::int64_t got = m_reader(m_nHashed, reinterpret_cast<char*>(m_buffer.data()), wanted);
            if (got <= 0) {
                m_bUnreadable = true;
                break;
            }
            m_bUsable = m_bUsable && m_hash.Update(m_buffer.data(), static_cast<std::size_t>(got));
            m_nHashed += static_cast<std::uint64_t>(got);
        }
        return m_nHashed == end;
    }

    void Stop()
    {
        if (!m_thread.joinable())
            return;
        {
            const std::lock_guard lock(m_mutex);
            m_bEnd = true;
        }
        m_written.notify_one();
        m_thread.join();
    }

    // Used by the hashing thread only while it runs.
    CSignatureCheck::FileReader m_reader;
    CBlake2b512 m_hash;
    std::vector<unsigned char> m_buffer; ///< the bytes read back
    bool m_bUsable = false;              ///< the buffer and the crypto library work
    bool m_bUnreadable = false;          ///< a read failed or ended early
    std::uint64_t m_nHashed = 0;         ///< the bytes from the file's start hashed so far

    std::atomic<bool> m_bAbandoned = false;
    std::mutex m_mutex;
    std::condition_variable m_written;
    std::uint64_t m_nWritten = 0; ///< under the mutex while the thread runs
    bool m_bEnd = false;          ///< under the mutex
    std::thread m_thread;
};

} // namespace

struct CSignatureCheck::SState
{
    SSignature signature;
    SPublicKey key;
    std::string strExpectedFileName;
    std::unique_ptr<CFollowingHash> pHash; ///< the prehashed form's hash of the file, once followed
};

CSignatureCheck::CSignatureCheck() = default;
CSignatureCheck::~CSignatureCheck() = default;

bool CSignatureCheck::Begin(std::string_view signatureText, const std::vector<std::string>& publicKeysPaths,
                            const std::string& expectedFileName, std::string* pError)
{
    m_pState.reset();
    if (sodium_init() < 0)
        return Fail(pError, "crypto library unusable");
    auto state = std::make_unique<SState>();
    if (signatureText.size() > kSignatureFile.nMaxBytes)
        return FailTooLarge(kSignatureFile, pError);
    if (!ParseSignature(signatureText, state->signature))
        return Fail(pError, "bad signature file");
    std::vector<SPublicKey> keys;
    if (!LoadPublicKeys(publicKeysPaths, keys, pError))
        return false;
    const SPublicKey* pKey = FindKey(keys, state->signature.keyId);
    if (!pKey)
        return Fail(pError, "unknown key");
    state->key = *pKey;
    state->strExpectedFileName = expectedFileName;
    m_pState = std::move(state);
    return true;
}

bool CSignatureCheck::IsPrehashed() const
{
    return m_pState && m_pState->signature.bPrehashed;
}

void CSignatureCheck::Follow(FileReader reader)
{
    if (IsPrehashed())
        m_pState->pHash = std::make_unique<CFollowingHash>(std::move(reader));
}

void CSignatureCheck::Written(std::uint64_t nBytes)
{
    if (m_pState && m_pState->pHash)
        m_pState->pHash->Written(nBytes);
}

void CSignatureCheck::Abandon()
{
    if (m_pState && m_pState->pHash)
        m_pState->pHash->Abandon();
    m_pState.reset();
}

bool CSignatureCheck::Finish(CDownloadFile& file, std::string* pError)
{
    return FinishWith(
        [&file](std::string& content, std::string* pReason) {
            switch (file.ReadBack(content, kSignedFile.nMaxBytes)) {
            case CDownloadFile::EReadBack::Read:
                return true;
            case CDownloadFile::EReadBack::TooLarge:
                return FailTooLarge(kSignedFile, pReason);
            case CDownloadFile::EReadBack::Unreadable:
                break;
            }
            return Fail(pReason, "file unreadable");
        },
        pError);
}

bool CSignatureCheck::FinishWith(const WholeFileReader& readWholeFile, std::string* pError)
{
    if (!m_pState)
        return Fail(pError, "no signature");
    const std::unique_ptr<SState> state = std::move(m_pState);
    bool verified = false;
    if (state->signature.bPrehashed) {
        auto failure = CFollowingHash::EFailure::Unreadable;
        const std::optional<CHash> hash = state->pHash ? state->pHash->Final(failure) : std::nullopt;
        if (!hash)
            return Fail(pError, failure == CFollowingHash::EFailure::CryptoFailed ? "crypto library unusable"
                                                                                  : "file unreadable");
        verified = VerifyEd25519(state->signature.signature, *hash, state->key);
    } else {
        std::string content;
        if (!readWholeFile(content, pError))
            return false;
        verified = VerifyEd25519(state->signature.signature,
                                 std::span(reinterpret_cast<const unsigned char*>(content.data()), content.size()),
                                 state->key);
    }
    // The file signature first: its bytes are under the global signature too, so a damaged one
    // would otherwise be reported as a bad trusted comment.
    if (!verified)
        return Fail(pError, "bad signature");
    if (!VerifyTrustedComment(state->signature, state->key))
        return Fail(pError, "bad trusted comment");
    return CheckNamedFile(state->signature, state->strExpectedFileName, pError);
}

} // namespace ovt::platform
