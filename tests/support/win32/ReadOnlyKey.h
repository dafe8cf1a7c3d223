#pragma once

#include <string>

#include "platform/win32/WinApi.h"

namespace ovt::test {

/** Lets everyone only read a registry key below HKEY_CURRENT_USER while it lives: a write into it
 *  fails then. The key's access list comes back when the object ends. */
class CReadOnlyKey
{
public:
    explicit CReadOnlyKey(const std::string& path);
    ~CReadOnlyKey();
    CReadOnlyKey(const CReadOnlyKey&) = delete;
    CReadOnlyKey& operator=(const CReadOnlyKey&) = delete;

    /** False when the key is missing or its access list could not be changed. */
    bool IsReadOnly() const { return m_bReadOnly; }

private:
    bool SetAccess(const char* descriptorText);

    HKEY m_key = nullptr;
    bool m_bReadOnly = false;
};

} // namespace ovt::test
