/*
 * Turns the owner of an open handle into text through two system calls, each allocating memory
 * that is freed here.
 */
#include "platform/win32/FileOwner.h"

#include "platform/win32/WideText.h"
// clang-format off
#include "platform/win32/WinApi.h" // first: the system's other headers need it
#include <aclapi.h>
#include <sddl.h>
// clang-format on

namespace ovt::platform {

std::string OwnerOf(HANDLE file)
{
    PSID pOwner = nullptr;
    PSECURITY_DESCRIPTOR pDescriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &pOwner, nullptr, nullptr, nullptr,
                        &pDescriptor) != ERROR_SUCCESS)
        return {};
    wchar_t* pText = nullptr;
    std::string owner;
    if (ConvertSidToStringSidW(pOwner, &pText)) {
        owner = Narrow(pText);
        LocalFree(pText);
    }
    // pOwner points into this descriptor, so it can be freed only after the conversion above.
    LocalFree(pDescriptor);
    return owner;
}

} // namespace ovt::platform
