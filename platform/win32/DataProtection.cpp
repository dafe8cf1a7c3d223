#include "platform/DataProtection.h"

#include <limits>

// clang-format off
#include "platform/win32/WinApi.h" // first: the system's other headers need it
#include <wincrypt.h>
// clang-format on

namespace ovt::platform {

namespace {

DATA_BLOB BlobOf(const std::string& bytes)
{
    DATA_BLOB blob{};
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return blob;
}

/** Takes the system's output blob: its bytes as a string, its memory wiped (it may be the clear
 *  text) and freed. */
std::string TakeBlob(DATA_BLOB& blob)
{
    std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
    SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
    return bytes;
}

bool FitsABlob(const std::string& bytes)
{
    return bytes.size() <= std::numeric_limits<DWORD>::max();
}

} // namespace

std::string CDataProtection::KeyFilePath()
{
    return {};
}

std::optional<std::string> CDataProtection::Protect(const std::string& clearText)
{
    DATA_BLOB input = BlobOf(clearText);
    DATA_BLOB output{};
    // Sealed for this user on this machine; nothing may ask the user anything.
    if (!FitsABlob(clearText) ||
        !CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output))
        return std::nullopt;
    return TakeBlob(output);
}

std::optional<std::string> CDataProtection::Unprotect(const std::string& blob)
{
    DATA_BLOB input = BlobOf(blob);
    DATA_BLOB output{};
    if (blob.empty() || !FitsABlob(blob) ||
        !CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output))
        return std::nullopt;
    return TakeBlob(output);
}

} // namespace ovt::platform
