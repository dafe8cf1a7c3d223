#pragma once

#include <string>

namespace ovt::platform {

/**
 * Checks a downloaded file against its detached signature in the minisign format (Ed25519; the
 * prehashed "ED" and the legacy "Ed" forms), with the publisher keys of publicKeysPath (minisign
 * public-key lines; comment lines and blank lines are skipped). The signature's trusted comment is
 * verified too, and its "file:" field must name expectedFileName, so that a signed file renamed to
 * another name is refused. @return false, with the reason in pError, when the signature, the key
 * file or the file is missing or unreadable, no key matches the signature's key id, or any check
 * fails.
 */
bool VerifyDetachedSignature(const std::string& filePath, const std::string& signaturePath,
                             const std::string& publicKeysPath, const std::string& expectedFileName,
                             std::string* pError = nullptr);

} // namespace ovt::platform
