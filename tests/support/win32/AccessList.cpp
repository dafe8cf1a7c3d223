/*
 * Reads the access list of a file or folder and collects, as text, the security identifiers that
 * its allowing entries name.
 */
#include "tests/support/win32/AccessList.h"

#include <gtest/gtest.h>

#include "platform/win32/WideText.h"
// clang-format off
#include "platform/win32/WinApi.h" // first: the system's other headers need it
#include <aclapi.h>
#include <sddl.h>
// clang-format on

namespace ovt::test {

std::set<std::string> GranteesOf(const std::string& path)
{
    PACL pList = nullptr;
    PSECURITY_DESCRIPTOR pDescriptor = nullptr;
    std::set<std::string> grantees;
    if (GetNamedSecurityInfoW(platform::Widen(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &pList, nullptr, &pDescriptor) != ERROR_SUCCESS) {
        ADD_FAILURE() << "no access list for " << path;
        return grantees;
    }
    for (DWORD i = 0; pList && i < pList->AceCount; ++i) {
        void* pAce = nullptr;
        wchar_t* pSid = nullptr;
        // The type is checked before the cast, since other entry types may be laid out
        // differently; in this one the identifier begins in place at SidStart.
        if (GetAce(pList, i, &pAce) && static_cast<ACE_HEADER*>(pAce)->AceType == ACCESS_ALLOWED_ACE_TYPE &&
            ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(pAce)->SidStart, &pSid)) {
            grantees.insert(platform::Narrow(pSid));
            LocalFree(pSid);
        }
    }
    // pList points into this descriptor, so it is freed once, after the loop, and the list is not
    // freed itself.
    LocalFree(pDescriptor);
    return grantees;
}

} // namespace ovt::test
