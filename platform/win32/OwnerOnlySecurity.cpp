/*
 * Builds a security descriptor that grants one user full file access, and owns it for the object's
 * lifetime. The constructor writes the user's SID into an SDDL string that the system parses; the
 * destructor frees the result, so the attributes handed out must not outlive the object.
 */
#include "platform/win32/OwnerOnlySecurity.h"

#include <string>
#include <vector>

#include "platform/win32/Handle.h"
// clang-format off
#include "platform/win32/WinApi.h" // first: the system's other headers need it
#include <sddl.h>
// clang-format on

namespace ovt::platform {

namespace {

/** The running user's security identifier as text ("S-1-5-21-..."); empty when it cannot be told. */
std::wstring CurrentUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    const CHandle owned(token);
    DWORD size = 0;
    // This call is expected to fail: it only reports the size needed, since a SID varies in
    // length.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> buffer(size);
    wchar_t* pText = nullptr;
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &pText))
        return {};
    std::wstring sid = pText;
    LocalFree(pText);
    return sid;
}

} // namespace

COwnerOnlySecurity::COwnerOnlySecurity()
{
    const std::wstring sid = CurrentUserSid();
    // D:P opens a protected list; its single entry allows (A) full file access (FA) to the SID.
    const std::wstring descriptor = L"D:P(A;;FA;;;" + sid + L")";
    if (!sid.empty() && ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor.c_str(), SDDL_REVISION_1,
                                                                             &m_pDescriptor, nullptr)) {
        m_attributes.nLength = sizeof m_attributes;
        m_attributes.lpSecurityDescriptor = m_pDescriptor;
    }
}

COwnerOnlySecurity::~COwnerOnlySecurity()
{
    LocalFree(m_pDescriptor);
}

} // namespace ovt::platform
