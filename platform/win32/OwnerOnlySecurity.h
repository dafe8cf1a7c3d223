#pragma once

#include "platform/win32/WinApi.h"

namespace ovt::platform {

/** An access list that lets only the user running us at a file or folder (and, protected, takes
 *  nothing from the parent folder's list): what modes 0600 and 0700 are on Linux. */
class COwnerOnlySecurity
{
public:
    COwnerOnlySecurity();
    ~COwnerOnlySecurity();
    COwnerOnlySecurity(const COwnerOnlySecurity&) = delete;
    COwnerOnlySecurity& operator=(const COwnerOnlySecurity&) = delete;

    /** For CreateFileW and CreateDirectoryW; null (the defaults) when the user cannot be told. */
    SECURITY_ATTRIBUTES* Attributes() { return m_pDescriptor ? &m_attributes : nullptr; }

private:
    PSECURITY_DESCRIPTOR m_pDescriptor = nullptr;
    SECURITY_ATTRIBUTES m_attributes{};
};

} // namespace ovt::platform
