/*
 * Seals text with Protect and opens it with Unprotect, checking that the text comes back
 * unchanged, stays unreadable in the blob, and that changed, shortened or foreign blobs give an
 * empty optional. The tests set up a CSandbox before the first call, because outside Windows the
 * key file lies below the sandbox's data folder. The tests about that key are therefore compiled
 * out on Windows.
 */
#include "platform/DataProtection.h"

#include <filesystem>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"

namespace ovt::platform {
namespace {

TEST(DataProtection, RoundTripsEveryKindOfText)
{
    test::CSandbox sandbox;
    const std::string texts[] = {"", "secret", "pässwörd ✓", std::string("nul\0inside", 10), std::string(5000, 'p')};
    for (const std::string& text : texts) {
        const auto blob = CDataProtection::Protect(text);
        ASSERT_TRUE(blob.has_value());
        // find("") succeeds at position 0 of any blob, so the empty text is checked with three
        // other bytes instead.
        EXPECT_EQ(blob->find(text.empty() ? "\x01\x02\x03" : text), std::string::npos) << "text readable in blob";
        EXPECT_EQ(CDataProtection::Unprotect(*blob), text);
    }
}

TEST(DataProtection, SameTextGivesDifferentBlobs)
{
    test::CSandbox sandbox;
    // Two failed calls would give two empty optionals, which are equal, so this fails in that case
    // too.
    EXPECT_NE(CDataProtection::Protect("secret"), CDataProtection::Protect("secret"));
}

#ifdef _WIN32
// The system's blob begins with fields it does not seal (Wine does not even look at the id of the
// master key): a change there may still open to the same text. The end of the blob, the sealed
// text and its signature, is sealed on every system.
constexpr std::size_t kSealedTailBytes = 32;
#endif

TEST(DataProtection, RefusesChangedTruncatedOrForeignBlobs)
{
    test::CSandbox sandbox;
    const std::string blob = *CDataProtection::Protect("secret");
    for (std::size_t i = 0; i < blob.size(); ++i) {
        std::string changed = blob;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
#ifdef _WIN32
        const auto opened = CDataProtection::Unprotect(changed);
        EXPECT_TRUE(!opened || *opened == "secret") << "byte " << i << " changed opens to another text";
        // Added rather than subtracted, so that a blob shorter than 32 bytes cannot wrap the
        // unsigned size; for 200 bytes the check starts at i = 168.
        if (i + kSealedTailBytes >= blob.size()) {
            EXPECT_FALSE(opened.has_value()) << "byte " << i;
        }
#else
        EXPECT_FALSE(CDataProtection::Unprotect(changed).has_value()) << "byte " << i;
#endif
    }
    EXPECT_FALSE(CDataProtection::Unprotect(blob.substr(0, blob.size() - 1)).has_value());
    EXPECT_FALSE(CDataProtection::Unprotect("").has_value());
    EXPECT_FALSE(CDataProtection::Unprotect(std::string(64, 'g')).has_value());
    EXPECT_FALSE(CDataProtection::Unprotect("secret").has_value());
}

// Linux keeps the user's key in a file of ours; Windows keeps its keys itself.
#ifndef _WIN32
unsigned ModeOf(const std::string& path)
{
    struct stat info
    {
    };
    // 0 also reports a failed stat and matches none of the modes expected below.
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(DataProtection, AnotherUsersKeyDoesNotOpenTheBlob)
{
    std::string blob;
    {
        test::CSandbox firstUser;
        blob = *CDataProtection::Protect("secret");
    }
    // The first sandbox has been destroyed by now, so Unprotect looks for its key in another data
    // folder.
    test::CSandbox secondUser;
    EXPECT_FALSE(CDataProtection::Unprotect(blob).has_value());
}

TEST(DataProtection, KeyFileIsPrivateAndKeptAcrossUses)
{
    test::CSandbox sandbox;
    const std::string blob = *CDataProtection::Protect("secret");
    const std::string keyFile = CDataProtection::KeyFilePath();
    EXPECT_EQ(keyFile, sandbox.DataHome() + "/Orvanta/OVTHotlist/protection.key");
    EXPECT_EQ(ModeOf(keyFile), 0600u);
    EXPECT_EQ(ModeOf(std::filesystem::path(keyFile).parent_path()), 0700u);
    EXPECT_EQ(CDataProtection::Unprotect(blob), "secret");
}

TEST(DataProtection, BrokenKeyFileIsNeitherUsedNorReplaced)
{
    test::CSandbox sandbox;
    sandbox.WriteFile("home/.local/share/Orvanta/OVTHotlist/protection.key", "short", 0600);
    EXPECT_FALSE(CDataProtection::Protect("secret").has_value());
    // Blobs sealed with a lost key cannot be opened again, so a damaged file must stay as it is.
    EXPECT_EQ(test::CSandbox::ReadFile(CDataProtection::KeyFilePath()), "short");
}

TEST(DataProtection, CreatesMissingDataFolder)
{
    test::CSandbox sandbox;
    std::filesystem::remove_all(sandbox.Path("home/.local"));
    EXPECT_EQ(CDataProtection::Unprotect(*CDataProtection::Protect("x")), "x");
}

#endif

} // namespace
} // namespace ovt::platform
