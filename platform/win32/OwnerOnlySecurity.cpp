#include "platform/win32/OwnerOnlySecurity.h"

#include <string>
#include <vector>

#include "platform/win32/Handle.h"
#include "platform/win32/WideText.h"
// clang-format off
#include "platform/win32/WinApi.h" // first: the system's other headers need it
#include <sddl.h>
// clang-format on

namespace ovt::platform {

std::string CurrentUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    const CHandle owned(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> buffer(size);
    wchar_t* pText = nullptr;
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &pText))
        return {};
    std::string sid = Narrow(pText);
    LocalFree(pText);
    return sid;
}

COwnerOnlySecurity::COwnerOnlySecurity()
{
    const std::string sid = CurrentUserSid();
    const std::wstring descriptor = Widen("D:P(A;;FA;;;" + sid + ")");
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
