/*
 * Returns a folder, fixed at build time, that must have been given to another user before the
 * tests, and checks that this was done; otherwise the result is empty and whyNot says so.
 */
#include "tests/support/AnotherUser.h"

#include "platform/win32/FileOwner.h"
#include "platform/win32/Handle.h"
#include "platform/win32/OwnerOnlySecurity.h"
#include "platform/win32/WideText.h"
#include "platform/win32/WinApi.h"

namespace ovt::test {

std::string AnotherUsersDownloadFolder(const CSandbox&, std::string& whyNot)
{
    const std::string folder = OVT_ANOTHER_USERS_DOWNLOAD_FOLDER;
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS, and READ_CONTROL is enough
    // to read its owner.
    const platform::CHandle handle(CreateFileW(platform::Widen(folder).c_str(), READ_CONTROL,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    const std::string owner = handle.IsValid() ? platform::OwnerOf(handle.Get()) : std::string();
    if (owner.empty() || owner == platform::CurrentUserSid()) {
        whyNot = "the folder " + folder + " was not given to another user before the tests (needs root)";
        return {};
    }
    return folder;
}

} // namespace ovt::test
