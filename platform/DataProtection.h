#pragma once

#include <optional>
#include <string>

namespace ovt::platform {

/**
 * Per-user data protection for secrets kept in the settings. On Linux libsodium's secretbox with a
 * random key of this user, kept in $XDG_DATA_HOME/Orvanta/OVTHotlist/ (folder 0700, key file 0600)
 * and created on first use; a protected blob is the nonce followed by the sealed text. On Windows
 * the system's protection for the user (CryptProtectData), whose keys the system keeps.
 */
class CDataProtection
{
public:
    /** Seals the text; empty when no key could be made or read. */
    static std::optional<std::string> Protect(const std::string& clearText);

    /** Opens a blob made by Protect; empty when it does not open (changed, another key, garbage). */
    static std::optional<std::string> Unprotect(const std::string& blob);

    /** The key file's path; empty on Windows, which has none of ours. */
    static std::string KeyFilePath();
};

} // namespace ovt::platform
