#include "tests/support/win32/ReadOnlyKey.h"

#include <sddl.h>

namespace ovt::test {

CReadOnlyKey::CReadOnlyKey(const std::string& path)
{
    // The handle keeps the right to change the access list back, whatever the list says.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ | WRITE_DAC, &m_key) == ERROR_SUCCESS)
        m_bReadOnly = SetAccess("D:P(A;;KR;;;WD)");
}

CReadOnlyKey::~CReadOnlyKey()
{
    if (m_bReadOnly)
        SetAccess("D:P(A;;KA;;;WD)");
    if (m_key)
        RegCloseKey(m_key);
}

bool CReadOnlyKey::SetAccess(const char* descriptorText)
{
    PSECURITY_DESCRIPTOR pDescriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(descriptorText, SDDL_REVISION_1, &pDescriptor, nullptr))
        return false;
    const bool bSet = RegSetKeySecurity(m_key, DACL_SECURITY_INFORMATION, pDescriptor) == ERROR_SUCCESS;
    LocalFree(pDescriptor);
    return bSet;
}

} // namespace ovt::test
