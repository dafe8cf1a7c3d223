/*
 * Tests the check of an installer against its minisign signature and the publisher keys, using key
 * pairs and signatures made by the minisign tool itself. The fixture leaves a correctly signed
 * installer, its signature file and a key file in a sandbox; most tests then change one of these
 * and compare the reason the check gives with the expected text. Some tests drive CSignatureCheck
 * directly instead: Begin takes the signature and the keys, Follow a reader, Written announces
 * bytes, and Finish gives the verdict. On Windows the tool is not run and files made beforehand
 * are copied in, found by an id of what is signed.
 */
#include "platform/Signature.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include <gtest/gtest.h>
#include <sodium.h>

#include "platform/DownloadFile.h"

#ifndef _WIN32
#include "tests/support/ChildProcess.h"
#endif
#include "tests/support/Sandbox.h"
#include "tests/support/SignedDownload.h"

namespace ovt::platform {
namespace {

// One tampering case overwrites the first six characters with "021002" and then expects
// "021002-update.exe", so the name has to keep its six digits at the start.
constexpr const char* kInstallerName = "021001-update.exe";

/** Bytes of every value, over more than one read chunk, so that hashing runs over several pieces. */
std::string BinaryContent(size_t size)
{
    // 7919 is odd, so i * 7919 modulo 256 goes through all 256 values before it repeats: 0, 239,
    // 222 and so on. The content is the same on each run, which signatures made beforehand rely
    // on.
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>((i * 7919) % 256);
    return content;
}

void WriteFileAt(const std::string& path, const std::string& content)
{
    // The stream is a temporary that closes at the end of the statement, so the content can be
    // read by the next step. Binary mode keeps line ends as given, which the CRLF cases need.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string ReadFileAt(const std::string& path)
{
    // A missing file reads as an empty string, just like an empty one.
    return test::CSandbox::ReadFile(path).value_or("");
}

std::vector<std::string> SplitLines(const std::string& text)
{
    // Cuts at '\n' only, so a '\r' stays in its line. A final line end adds no empty line, but
    // blank lines in between are kept: "a\n\nb\n" gives "a", "" and "b".
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines, const std::string& lineEnd = "\n")
{
    // The last line gets a line end too, so joining the result of SplitLines restores a text that
    // ended with one.
    std::string text;
    for (const auto& line : lines)
        text += line + lineEnd;
    return text;
}

/** The bytes of padded standard base64; empty when the text is no such thing. */
std::string FromBase64(const std::string& text)
{
    // Decoded bytes are always fewer than the base64 characters, so the text's size is room
    // enough; the string is cut to the real length afterwards.
    std::string bytes(text.size(), '\0');
    size_t length = 0;
    // No characters are given to ignore and no end pointer is taken, so a stray character anywhere
    // in the text makes the call fail instead of ending the decoding early.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return {};
    bytes.resize(length);
    return bytes;
}

std::string ToBase64(const std::string& bytes)
{
    // The length macro counts the terminating zero: 42 bytes need 56 characters and get 57.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.pop_back(); // the terminating zero
    return text;
}

/** The base64 line with one bit changed in its decoded byte at index. */
std::string FlipBitInBase64(const std::string& line, size_t index)
{
    std::string bytes = FromBase64(line);
    // XOR with 1 changes the lowest bit whatever its value, so the byte is sure to differ. at()
    // throws when the line did not decode or is too short for index.
    bytes.at(index) = static_cast<char>(bytes.at(index) ^ 0x01);
    return ToBase64(bytes);
}

#ifdef _WIN32
// Under Wine a Windows program can start a Linux program but cannot wait for it to end: the key
// pairs and signatures are made before the tests by the same minisign tool on the Linux side
// (tests/win32/make_signatures.py), which stores each signature under an id of what it signs.

/** The id make_signatures.py gives a signature: BLAKE2b-128 over the key's name, the file's name,
 *  the options and the file's content, each followed by a zero byte. */
std::string SignatureRequestId(const std::string& keyName, const std::string& file,
                               const std::vector<std::string>& options)
{
    crypto_generichash_state state;
    std::array<unsigned char, 16> id{};
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure.
    if (sodium_init() < 0)
        return {};
    crypto_generichash_init(&state, nullptr, 0, id.size());
    const auto add = [&state](const std::string& part) {
        // The extra byte is the zero that c_str() guarantees. It keeps parts apart: without it,
        // "ab" then "c" would hash like "a" then "bc".
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(part.c_str()), part.size() + 1);
    };
    add(keyName);
    // Only the file's name goes in, not its folder, because the sandbox's path is not known when
    // the signatures are made.
    add(std::filesystem::path(file).filename().string());
    for (const std::string& option : options)
        add(option);
    add(ReadFileAt(file));
    crypto_generichash_final(&state, id.data(), id.size());
    // 16 bytes give 32 hex digits, and sodium_bin2hex also writes a terminating zero.
    std::array<char, 2 * 16 + 1> hex{};
    return sodium_bin2hex(hex.data(), hex.size(), id.data(), id.size());
}

// Overwrites, because tests sign the same installer again and again. The error code overload turns
// a missing source into false instead of an exception.
bool CopyMadeFile(const std::string& made, const std::string& to)
{
    std::error_code error;
    std::filesystem::copy_file(made, to, std::filesystem::copy_options::overwrite_existing, error);
    return !error;
}

// Takes the same parameters as the Linux function so that the fixture can call either. Only the
// public key is copied; no secret key file appears here, as nothing is signed on this side.
bool MakeMinisignKeyPair(const std::string& name, const std::string& publicKeyFile,
                         const std::string& /*secretKeyFile*/, const std::string& /*logPath*/)
{
    return CopyMadeFile(std::string(OVT_SIGNATURE_FIXTURES "/keys/") + name + ".pub", publicKeyFile);
}

// The id covers the file's content at the time of the call, so the file must be written before it
// is signed. A new test that signs other content, or uses other options or names, needs its
// signature made beforehand; the failure message gives the id that was looked for.
bool MinisignSign(const std::string& keyName, const std::string& /*secretKeyFile*/, const std::string& file,
                  const std::vector<std::string>& options, const std::string& /*logPath*/)
{
    const std::string id = SignatureRequestId(keyName, file, options);
    const bool made =
        CopyMadeFile(std::string(OVT_SIGNATURE_FIXTURES "/signatures/") + id + ".minisig", file + ".minisig");
    if (!made)
        ADD_FAILURE() << "no signature made for request " << id << " (key " << keyName
                      << "): add it to make_signatures.py";
    return made;
}
#else
/** Runs the minisign tool with the arguments as they are (no shell between); its messages go to
 *  logPath. @return true when it ended with status 0. */
bool RunMinisign(const std::vector<std::string>& arguments, const std::string& logPath)
{
    // The first entry is the program's own name, as argv expects; the arguments follow it.
    std::vector<std::string> argv{"minisign"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    test::CChildProcess child;
    if (!child.Start(argv, logPath))
        return false;
    // A password prompt reads the end of the input and fails instead of waiting.
    child.CloseInput();
    // Without a status after 60 seconds the tool is killed and the call fails, so a hanging tool
    // cannot hold up the tests for good.
    const std::optional<int> status = child.Wait(std::chrono::seconds(60));
    if (!status)
        child.Kill();
    // The status is the raw one of the wait call. A tool ended by a signal has no exit code, so
    // WIFEXITED has to be asked before WEXITSTATUS.
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

bool MakeMinisignKeyPair(const std::string& /*name*/, const std::string& publicKeyFile,
                         const std::string& secretKeyFile, const std::string& logPath)
{
    // -W makes the secret key without a password, so that signing later needs no prompt.
    return RunMinisign({"-G", "-W", "-p", publicKeyFile, "-s", secretKeyFile}, logPath);
}

bool MinisignSign(const std::string& /*keyName*/, const std::string& secretKeyFile, const std::string& file,
                  const std::vector<std::string>& options, const std::string& logPath)
{
    // No output path is given, so minisign writes the signature beside the file as file.minisig,
    // which is where SignatureFile() looks.
    std::vector<std::string> arguments{"-S", "-s", secretKeyFile, "-m", file};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return RunMinisign(arguments, logPath);
}
#endif

/**
 * A publisher with a key pair made by the minisign tool, an installer in the update folder signed
 * by it, and the agent's key file holding the publisher's key.
 */
class SignatureTest : public testing::Test
{
protected:
    // The folders come first because writing a file does not make its folder, and the key pair
    // comes before the installer that is signed with it. A fatal failure in a helper ends only
    // that helper, so it is checked here to end the set-up as well.
    void SetUp() override
    {
        m_sandbox.MakeFolder("keys");
        m_sandbox.MakeFolder("agent");
        m_sandbox.MakeFolder("ftp/update");
        ASSERT_TRUE(MakeKeyPair("publisher"));
        ASSERT_NO_FATAL_FAILURE(PrepareSignedInstaller());
    }

    /** Writes the installer anew, signs it in the default form and puts the publisher's key in the
     *  agent's key file, undoing whatever a case changed. */
    void PrepareSignedInstaller()
    {
        // The content must be in place before it is signed. Its 307200 bytes also leave room for
        // the tampering case that changes byte 150000.
        WriteFileAt(Installer(), BinaryContent(300 * 1024));
        ASSERT_TRUE(Sign("publisher", Installer()));
        // The whole public key file is copied, comment line included, so each passing check also
        // shows that this line is skipped.
        WriteFileAt(KeyFile(), ReadFileAt(PublicKeyFile("publisher")));
    }

    bool MakeKeyPair(const std::string& name)
    {
        return MakeMinisignKeyPair(name, PublicKeyFile(name), SecretKeyFile(name), Log());
    }

    /** Signs file with the key pair name into file.minisig; options go to minisign as they are. */
    bool Sign(const std::string& keyName, const std::string& file, const std::vector<std::string>& options = {})
    {
        return MinisignSign(keyName, SecretKeyFile(keyName), file, options, Log());
    }

    /** Checks the installer as an update run checks its download. */
    bool Verify(std::string* pError = nullptr, const std::string& expectedName = kInstallerName) const
    {
        // The expected name is given apart from the path, so a case can ask for another name
        // without moving the file.
        return test::VerifyAsDownloaded({Installer(), SignatureFile(), {KeyFile()}}, expectedName,
                                        m_sandbox.Path("download"), pError);
    }

    /** Finishes a check that followed a reader of the test's own: the prehashed form's verdict comes
     *  from what it followed, and the download file is not read. */
    static bool FinishFollowed(CSignatureCheck& check, std::string* pError)
    {
        CDownloadFile notRead;
        return check.Finish(notRead, pError);
    }

    /** The reason the check gives, or "passed". */
    std::string Outcome(const std::string& expectedName = kInstallerName) const
    {
        std::string error;
        // A refusal that gives no reason shows as an empty string, so it cannot be taken for a
        // pass.
        return Verify(&error, expectedName) ? "passed" : error;
    }

    // A good file has four lines, and the tests use their indexes: 0 is the untrusted comment, 1
    // the file signature, 2 the trusted comment and 3 the global signature.
    std::vector<std::string> SignatureLines() const { return SplitLines(ReadFileAt(SignatureFile())); }
    void WriteSignatureLines(const std::vector<std::string>& lines) const
    {
        WriteFileAt(SignatureFile(), JoinLines(lines));
    }
    // Reads the file afresh, so several changes add up. at() throws if the line is not there, and
    // the other lines are written back as they were.
    void ChangeSignatureLine(size_t index, const std::function<std::string(const std::string&)>& change) const
    {
        std::vector<std::string> lines = SignatureLines();
        lines.at(index) = change(lines.at(index));
        WriteSignatureLines(lines);
    }

    /** The base64 line of a public key file made by minisign. */
    std::string KeyLine(const std::string& name) const { return SplitLines(ReadFileAt(PublicKeyFile(name))).at(1); }

    std::string PublicKeyFile(const std::string& name) const { return m_sandbox.Path("keys/" + name + ".pub"); }
    std::string SecretKeyFile(const std::string& name) const { return m_sandbox.Path("keys/" + name + ".key"); }
    std::string Installer() const { return m_sandbox.Path(std::string("ftp/update/") + kInstallerName); }
    std::string SignatureFile() const { return Installer() + ".minisig"; }
    std::string KeyFile() const { return m_sandbox.Path("agent/OVTHotlist.pub"); }
    std::string Log() const { return m_sandbox.Path("minisign.log"); }

    test::CSandbox m_sandbox;
};

TEST_F(SignatureTest, SignaturesMadeByMinisignPass)
{
    struct SCase
    {
        const char* name;
        std::string content;
        std::vector<std::string> signOptions;
        // The first two bytes of the decoded file signature: "ED" for the prehashed form, "Ed" for
        // the legacy one.
        std::string algorithm;
    };
    // The last case places the file field between two others, separated by tabs, so the check has
    // to find it wherever it stands in the trusted comment.
    const SCase cases[] = {
        {"prehashed, the default", BinaryContent(300 * 1024), {}, "ED"},
        {"legacy", BinaryContent(300 * 1024), {"-l"}, "Ed"},
        {"prehashed, empty file", "", {}, "ED"},
        {"legacy, empty file", "", {"-l"}, "Ed"},
        {"own trusted comment with a file field",
         "installer",
         {"-t", std::string("release 7\tfile:") + kInstallerName + "\tchannel:stable"},
         "ED"},
    };
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.name);
        WriteFileAt(Installer(), test.content);
        ASSERT_TRUE(Sign("publisher", Installer(), test.signOptions));
        // The case really covers the form it names.
        EXPECT_EQ(FromBase64(SignatureLines().at(1)).substr(0, 2), test.algorithm);

        EXPECT_EQ(Outcome(), "passed");
    }
}

TEST_F(SignatureTest, HarmlessChangesToTheSignatureFileLayoutPass)
{
    // Taken once before the loop, because each round overwrites the signature file.
    const std::vector<std::string> lines = SignatureLines();
    const std::string crlf = JoinLines(lines, "\r\n");
    const std::string noFinalLineEnd = JoinLines(lines).substr(0, JoinLines(lines).size() - 1);
    // An empty line and one of two spaces are let through after the fourth line. A fifth line with
    // text is refused, as MissingOrMalformedFilesFailWithoutHarm shows.
    const std::string trailingBlankLines = JoinLines(lines) + "\n  \n";
    for (const std::string& content : {crlf, noFinalLineEnd, trailingBlankLines}) {
        WriteFileAt(SignatureFile(), content);
        EXPECT_EQ(Outcome(), "passed") << content;
    }
}

TEST_F(SignatureTest, AnyOfSeveralPublisherKeysIsAccepted)
{
    ASSERT_TRUE(MakeKeyPair("old"));
    // A key is 42 bytes; with 41 it is still proper base64, so only its length rules it out.
    const std::string shortKey = ToBase64(FromBase64(KeyLine("old")).substr(0, 41));
    for (const std::string lineEnd : {"\n", "\r\n"}) {
        SCOPED_TRACE(lineEnd == "\n" ? "LF" : "CRLF");
        // One key stands near the top and the other at the very end with spaces around it. The
        // blank line, the plain text and the short key between them must be skipped without ending
        // the search.
        WriteFileAt(KeyFile(), JoinLines({"# Keys of the Orvanta publishers",
                                          "untrusted comment: minisign public key of the old release key",
                                          KeyLine("old"), "", "this line is no key", shortKey,
                                          "untrusted comment: minisign public key of the current release key",
                                          "  " + KeyLine("publisher") + "  "},
                                         lineEnd));
        // Both signatures are checked against the same key file, so the key has to be chosen to
        // suit the signature and not by its place. Sign overwrites the signature of the round
        // before.
        for (const std::string keyName : {"publisher", "old"}) {
            SCOPED_TRACE(keyName);
            ASSERT_TRUE(Sign(keyName, Installer()));
            EXPECT_EQ(Outcome(), "passed");
        }
    }
}

TEST_F(SignatureTest, KeysOfTheAgentsAndTheMachinesKeyFilesBothCount)
{
    // The agent's key file and the machine's: a file that is missing or gives no key is skipped.
    ASSERT_TRUE(MakeKeyPair("machine"));
    const std::string machineKeyFile = m_sandbox.Path("etc/orvanta/OVTHotlist.pub");
    m_sandbox.MakeFolder("etc/orvanta");
    const std::string publisherKey = KeyLine("publisher") + "\n";
    const std::string machineKey = KeyLine("machine") + "\n";
    // 1 MiB of '#' is over the size limit for a key file, so it is refused for its size before its
    // content matters.
    const std::string hugeFile(1024 * 1024, '#');
    struct SCase
    {
        const char* name;
        std::optional<std::string> agentKeys;
        std::optional<std::string> machineKeys;
        std::string expected;
    };
    // The last three rows fix which reason is given: "unknown key" when some key was found but not
    // the signer's, "no publisher key" when there are no files, and the damage to a file when no
    // key was found besides it.
    const SCase cases[] = {
        {"the agent's file only", publisherKey, std::nullopt, "passed"},
        {"the machine's file only", std::nullopt, publisherKey, "passed"},
        {"the signing key in the machine's file", machineKey, publisherKey, "passed"},
        {"the signing key in the agent's file", publisherKey, machineKey, "passed"},
        {"a damaged machine's file is skipped", publisherKey, hugeFile, "passed"},
        {"an empty agent's file is skipped", "", publisherKey, "passed"},
        {"neither file holds the signing key", "", machineKey, "unknown key"},
        {"both files missing", std::nullopt, std::nullopt, "no publisher key"},
        {"no key, one file damaged", std::nullopt, hugeFile, "publisher key file too large"},
    };
    const std::string signatureText = ReadFileAt(SignatureFile());
    const std::string content = ReadFileAt(Installer());
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.name);
        for (const auto& [path, keys] : {std::pair{KeyFile(), test.agentKeys}, {machineKeyFile, test.machineKeys}}) {
            // Both files are removed first, so that a case without content really has no file;
            // removing one that is not there is no error.
            std::filesystem::remove(path);
            if (keys)
                WriteFileAt(path, *keys);
        }
        CSignatureCheck check;
        std::string error;
        // Begin can already refuse, and its reason then stands as the outcome. Follow, Written and
        // Finish are used only after it succeeded.
        bool passed = check.Begin(signatureText, {KeyFile(), machineKeyFile}, kInstallerName, &error);
        if (passed) {
            check.Follow([&content](std::uint64_t offset, char* data, std::size_t length) {
                // Clipped to what is left of the content, so the last piece may be shorter than
                // the length asked for.
                const std::size_t count = std::min(length, content.size() - offset);
                std::copy_n(content.data() + offset, count, data);
                return static_cast<std::int64_t>(count);
            });
            check.Written(content.size());
            passed = FinishFollowed(check, &error);
        }
        EXPECT_EQ(passed ? "passed" : error, test.expected);
    }
}

TEST_F(SignatureTest, AFileFollowedWhileWrittenIsCheckedOverWhatItHolds)
{
    // The file arrives in uneven steps; the check reads it back on a thread of its own, from a
    // file that may give fewer bytes than were announced or fail to read.
    const std::string content = ReadFileAt(Installer());
    const std::string signatureText = ReadFileAt(SignatureFile());
    struct SCase
    {
        const char* name;
        std::size_t nReadableBytes; ///< the file gives no more than these
        bool bReadFails;            ///< a read past nReadableBytes fails instead of ending
        std::string expected;
    };
    const SCase cases[] = {
        {"whole file", content.size(), false, "passed"},
        {"file shorter than written", content.size() - 1, false, "file unreadable"},
        {"read fails midway", content.size() / 2, true, "file unreadable"},
    };
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.name);
        CSignatureCheck check;
        std::string error;
        ASSERT_TRUE(check.Begin(signatureText, {KeyFile()}, kInstallerName, &error)) << error;
        // The reader returns the number of bytes given, 0 at the end of the file and -1 on an
        // error. It runs on the check's thread while the loop below goes on announcing, so it only
        // reads what it captured.
        check.Follow([&](std::uint64_t offset, char* data, std::size_t length) -> std::int64_t {
            // With one byte missing, reads give 307199 bytes and the next one returns 0 although
            // 307200 were announced. Both this early end and an error must come out as "file
            // unreadable".
            if (offset >= test.nReadableBytes)
                return test.bReadFails ? -1 : 0;
            const std::size_t count = std::min<std::size_t>(length, test.nReadableBytes - offset);
            std::copy_n(content.data() + offset, count, data);
            return static_cast<std::int64_t>(count);
        });
        // Steps grow as 1, 4, 13, 40 and so on. done must move on by the old step before step
        // grows, as the order in the loop header has it. After eleven steps 132854 bytes are
        // announced, and min cuts the twelfth from 265720 to the 174346 left, so the total is
        // exactly the content's size.
        for (std::size_t done = 0, step = 1; done < content.size(); done += step, step = step * 3 + 1)
            check.Written(std::min(step, content.size() - done));
        const bool passed = FinishFollowed(check, &error);
        EXPECT_EQ(passed ? "passed" : error, test.expected);
    }
}

TEST_F(SignatureTest, AnAbandonedCheckStopsReadingTheFile)
{
    // Told of far more than it can hash at once, the check stops reading as soon as it is
    // abandoned, as the file is about to go.
    constexpr std::uint64_t kAnnounced = 64ULL << 30;
    CSignatureCheck check;
    std::string error;
    ASSERT_TRUE(check.Begin(ReadFileAt(SignatureFile()), {KeyFile()}, kInstallerName, &error)) << error;
    // Both are atomic because the reader uses them on the check's thread while the test's thread
    // sets or reads them.
    std::atomic<std::uint64_t> bytesRead = 0;
    std::atomic<bool> bAbandoned = false;
    check.Follow([&](std::uint64_t, char* data, std::size_t length) {
        EXPECT_FALSE(bAbandoned) << "a read after the check was abandoned";
        // The bytes are only there to be hashed; the verdict never depends on them, as the check
        // is abandoned.
        std::fill_n(data, length, '\0');
        bytesRead += length;
        return static_cast<std::int64_t>(length);
    });
    check.Written(kAnnounced);
    check.Abandon(); // returns once the reading has stopped
    // Set only after Abandon has returned, so a read still under way during the call is allowed
    // and a later one fails the test.
    bAbandoned = true;
    // Fewer bytes than announced shows that the reading was broken off and had not simply come to
    // its end.
    EXPECT_LT(bytesRead, kAnnounced);
    // Begin accepted a good signature, yet after Abandon the check holds none, so Finish must
    // refuse as if it had never begun.
    EXPECT_FALSE(FinishFollowed(check, &error));
    EXPECT_EQ(error, "no signature");
}

TEST_F(SignatureTest, LargeInstallersPassPrehashedAndAreRefusedInTheLegacyForm)
{
    // A sparse file: large to read, cheap to make.
    std::filesystem::resize_file(Installer(), 80 * 1024 * 1024);
    // The resize changed the content, so the installer has to be signed again.
    ASSERT_TRUE(Sign("publisher", Installer()));
    EXPECT_EQ(Outcome(), "passed");

    // This signature is genuine as well, so the refusal comes from the size alone. The prehashed
    // form passes at the same 80 MiB.
    ASSERT_TRUE(Sign("publisher", Installer(), {"-l"}));
    EXPECT_EQ(Outcome(), "file too large");
}

TEST_F(SignatureTest, TamperingIsDetected)
{
    ASSERT_TRUE(MakeKeyPair("stranger"));
    // Rewrites the installer but leaves the signature file alone, so the two no longer belong
    // together.
    const auto changeInstaller = [this](const std::function<void(std::string&)>& change) {
        std::string content = ReadFileAt(Installer());
        change(content);
        WriteFileAt(Installer(), content);
    };
    struct SCase
    {
        const char* name;
        std::function<void()> tamper;
        std::string reason;
        // Rows that leave this out expect the installer's real name.
        std::string expectedName = kInstallerName;
    };
    // The decoded file signature is 74 bytes: 2 for the algorithm, 8 for the key's id and 64 for
    // the signature proper. Flipping a bit at index 40 leaves the id whole, so the key is still
    // found and the reason is "bad signature" and not "unknown key".
    const SCase cases[] = {
        {"one byte of the installer changed",
         [&] { changeInstaller([](std::string& content) { content[150000] ^= 0x20; }); }, "bad signature"},
        {"installer cut short", [&] { changeInstaller([](std::string& content) { content.pop_back(); }); },
         "bad signature"},
        {"installer lengthened", [&] { changeInstaller([](std::string& content) { content += '\0'; }); },
         "bad signature"},
        {"one byte of the file signature changed",
         [this] { ChangeSignatureLine(1, [](const std::string& line) { return FlipBitInBase64(line, 40); }); },
         "bad signature"},
        {"prehashed signature relabelled as legacy",
         [this] {
             // "ED" becomes "Ed", which is a known algorithm, so the file is still well formed. It
             // then fails because the signature was made over a hash and is now checked in the
             // legacy form.
             ChangeSignatureLine(1, [](const std::string& line) {
                 std::string bytes = FromBase64(line);
                 bytes[1] = 'd';
                 return ToBase64(bytes);
             });
         },
         "bad signature"},
        {"file name in the trusted comment edited to the new name",
         [this] {
             // The edited comment agrees with the name this case expects, so comparing names would
             // find nothing wrong. Only the global signature, which covers the trusted comment,
             // gives the edit away.
             ChangeSignatureLine(2,
                                 [](std::string line) { return line.replace(line.find(kInstallerName), 6, "021002"); });
         },
         "bad trusted comment", "021002-update.exe"},
        {"time stamp in the trusted comment edited",
         [this] {
             ChangeSignatureLine(2, [](std::string line) {
                 // "timestamp:" has ten characters, so this is the first digit after it. A '1'
                 // becomes '2' and any other digit '1', so it always changes.
                 const size_t digit = line.find("timestamp:") + 10;
                 line[digit] = line[digit] == '1' ? '2' : '1';
                 return line;
             });
         },
         "bad trusted comment"},
        {"global signature damaged",
         [this] { ChangeSignatureLine(3, [](const std::string& line) { return FlipBitInBase64(line, 10); }); },
         "bad trusted comment"},
        {"trusted comment and global signature taken from another signature by the same key",
         [this] {
             // The other file has the same name in another folder, so the comment taken from it
             // names the right file, and its global signature is by the right key. They fail
             // because a global signature also covers the file signature it was made with.
             m_sandbox.MakeFolder("other");
             const std::string other = m_sandbox.Path(std::string("other/") + kInstallerName);
             WriteFileAt(other, "another program");
             ASSERT_TRUE(Sign("publisher", other));
             const std::vector<std::string> otherLines = SplitLines(ReadFileAt(other + ".minisig"));
             std::vector<std::string> lines = SignatureLines();
             lines.at(2) = otherLines.at(2);
             lines.at(3) = otherLines.at(3);
             WriteSignatureLines(lines);
         },
         "bad trusted comment"},
        {"signed by a key that is not in the key file", [this] { ASSERT_TRUE(Sign("stranger", Installer())); },
         "unknown key"},
        {"installer renamed", [] {}, "signature names another file", "021002-update.exe"},
        {"name differs in case only", [] {}, "signature names another file", "021001-Update.exe"},
        {"signed name has the expected name as its start",
         [this] {
             // The whole field has to equal the expected name; a field that only starts with it
             // names another file.
             ASSERT_TRUE(Sign("publisher", Installer(), {"-t", std::string("file:") + kInstallerName + ".bak"}));
         },
         "signature names another file"},
        {"trusted comment without a file field",
         [this] {
             ASSERT_TRUE(Sign("publisher", Installer(), {"-t", "custom comment"}));
         },
         "signature names no file"},
        {"file name inside a field, not as one",
         [this] {
             // Fields are separated by tabs, and this one starts with "see ", so its "file:" does
             // not count as a file field.
             ASSERT_TRUE(Sign("publisher", Installer(), {"-t", std::string("see file:") + kInstallerName}));
         },
         "signature names no file"},
    };
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case starts from a good state again, as the one before left its damage behind.
        ASSERT_NO_FATAL_FAILURE(PrepareSignedInstaller());
        // Passing before the change shows that the refusal below comes from the change itself.
        ASSERT_EQ(Outcome(), "passed");
        // Some of the changes use ASSERT, which leaves only their own lambda; the wrapper ends the
        // test with them.
        ASSERT_NO_FATAL_FAILURE(test.tamper());

        EXPECT_EQ(Outcome(test.expectedName), test.reason);
    }
}

TEST_F(SignatureTest, MissingOrMalformedFilesFailWithoutHarm)
{
    // Copied before the cases start, because they overwrite the files that these lines come from.
    const std::vector<std::string> good = SignatureLines();
    const auto withLine = [&good](size_t index, const std::string& line) {
        std::vector<std::string> lines = good;
        lines.at(index) = line;
        return JoinLines(lines);
    };
    // Cuts the bytes or fills them up with 'x' and encodes them again, so the result is proper
    // base64 and wrong only in its length.
    const auto resized = [](const std::string& base64, size_t size) {
        std::string bytes = FromBase64(base64);
        bytes.resize(size, 'x');
        return ToBase64(bytes);
    };
    const std::string goodKey = KeyLine("publisher");
    const std::string fileSignature = good.at(1);

    // Says which one of the three files a case replaces or removes; the other two stay good, so
    // the reason can only come from that file.
    enum class EWhich
    {
        Signature,
        Keys,
        Installer
    };
    struct SCase
    {
        const char* name;
        EWhich which;
        std::optional<std::string> content; // none: the file is missing
        std::string reason;
    };
    // The 74 bytes of a file signature encode to 100 characters, the last being '=', so keeping 99
    // removes just the padding. A key's 42 bytes give 56 characters without padding, so three in a
    // row are still proper base64 and fail by length. "ED" is good in a signature but not in a
    // key, which has to say "Ed".
    const SCase cases[] = {
        {"no signature file", EWhich::Signature, std::nullopt, "no signature"},
        {"empty signature file", EWhich::Signature, "", "bad signature file"},
        {"binary junk as signature", EWhich::Signature, BinaryContent(4000), "bad signature file"},
        {"huge signature file", EWhich::Signature, std::string(1024 * 1024, 'A'), "signature file too large"},
        {"overlong untrusted comment", EWhich::Signature, withLine(0, "untrusted comment: " + std::string(5000, 'a')),
         "bad signature file"},
        {"three lines only", EWhich::Signature, JoinLines({good[0], good[1], good[2]}), "bad signature file"},
        {"a fifth line", EWhich::Signature, JoinLines(good) + "more\n", "bad signature file"},
        {"no untrusted comment prefix", EWhich::Signature, withLine(0, "comment: x"), "bad signature file"},
        {"no trusted comment prefix", EWhich::Signature, withLine(2, good[2].substr(std::string("trusted ").size())),
         "bad signature file"},
        {"file signature one byte short", EWhich::Signature, withLine(1, resized(fileSignature, 73)),
         "bad signature file"},
        {"file signature one byte long", EWhich::Signature, withLine(1, resized(fileSignature, 75)),
         "bad signature file"},
        {"file signature without padding", EWhich::Signature, withLine(1, fileSignature.substr(0, 99)),
         "bad signature file"},
        {"file signature with a character outside base64", EWhich::Signature,
         withLine(1, "*" + fileSignature.substr(1)), "bad signature file"},
        {"unknown signature algorithm", EWhich::Signature,
         withLine(1, ToBase64("EX" + FromBase64(fileSignature).substr(2))), "bad signature file"},
        {"global signature one byte short", EWhich::Signature, withLine(3, resized(good[3], 63)), "bad signature file"},
        {"global signature empty", EWhich::Signature, withLine(3, ""), "bad signature file"},
        {"no key file", EWhich::Keys, std::nullopt, "no publisher key"},
        {"empty key file", EWhich::Keys, "", "no publisher key"},
        {"binary junk as key file", EWhich::Keys, BinaryContent(4000), "no publisher key"},
        {"comments only", EWhich::Keys, "untrusted comment: " + goodKey + "\n# " + goodKey + "\n", "no publisher key"},
        {"key one byte short", EWhich::Keys, resized(goodKey, 41) + "\n", "no publisher key"},
        {"key one byte long", EWhich::Keys, resized(goodKey, 43) + "\n", "no publisher key"},
        {"key of another algorithm", EWhich::Keys, ToBase64("ED" + FromBase64(goodKey).substr(2)) + "\n",
         "no publisher key"},
        {"the key repeated on one overlong line", EWhich::Keys, goodKey + goodKey + goodKey + "\n", "no publisher key"},
        {"huge key file", EWhich::Keys, std::string(1024 * 1024, '#'), "publisher key file too large"},
        {"no installer", EWhich::Installer, std::nullopt, "file missing"},
    };
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_NO_FATAL_FAILURE(PrepareSignedInstaller());
        const std::string path = test.which == EWhich::Signature ? SignatureFile()
                                 : test.which == EWhich::Keys    ? KeyFile()
                                                                 : Installer();
        // Removing must report that a file was there; otherwise a wrong path would let the case
        // run on untouched files.
        if (test.content)
            WriteFileAt(path, *test.content);
        else
            ASSERT_TRUE(std::filesystem::remove(path));

        EXPECT_EQ(Outcome(), test.reason);
    }
}

#ifdef _WIN32
// Windows has no pipes in the file system.
constexpr bool kBlockingKinds[] = {false};
#else
// false stands for a folder and true for a pipe, so both kinds are tried here.
constexpr bool kBlockingKinds[] = {false, true};
#endif

/** Makes a folder, or a pipe, at path: a pipe nobody writes to would block a reader forever. */
bool MakeFolderOrPipe(const std::string& path, bool pipe)
{
#ifndef _WIN32
    if (pipe)
        return mkfifo(path.c_str(), 0600) == 0;
#endif
    // create_directory returns false when something already exists at the path, so the caller has
    // to clear it first. Asking for a pipe on Windows fails as well.
    return !pipe && std::filesystem::create_directory(path);
}

// Puts a folder or a pipe in place of each of the three files. A check that opened the pipe in the
// ordinary way would hang here and not just give a wrong reason.
TEST_F(SignatureTest, FoldersAndPipesAreRefusedWithoutWaiting)
{
    struct SCase
    {
        const char* name;
        std::function<std::string()> path;
        std::string reason;
    };
    const SCase cases[] = {
        {"signature file", [this] { return SignatureFile(); }, "signature file unreadable"},
        {"key file", [this] { return KeyFile(); }, "publisher key file unreadable"},
        {"installer", [this] { return Installer(); }, "file unreadable"},
    };
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.name);
        for (const bool pipe : kBlockingKinds) {
            ASSERT_NO_FATAL_FAILURE(PrepareSignedInstaller());
            const std::string path = test.path();
            ASSERT_TRUE(std::filesystem::remove(path));
            ASSERT_TRUE(MakeFolderOrPipe(path, pipe));

            EXPECT_EQ(Outcome(), test.reason);
            // Cleared for the next round, where PrepareSignedInstaller writes an ordinary file at
            // this path. Opening a folder for writing would fail, and opening a pipe without a
            // reader would block.
            std::filesystem::remove(path);
        }
    }
}

} // namespace
} // namespace ovt::platform
