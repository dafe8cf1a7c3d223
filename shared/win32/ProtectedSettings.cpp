/*
 * Reads and writes protected values in the registry through SImpl's Query and Put. A REG_BINARY
 * value is opened with the user's data protection, a text is returned as it stands, and other
 * types count as unreadable.
 */
#include "shared/SettingsStore.h"

#include "platform/DataProtection.h"
#include "platform/Log.h"
#include "shared/win32/RegistryStore.h"

namespace ovt {

using registry::IsText;
using registry::SStoredValue;
using registry::TextOf;

std::string CSettingsStore::ReadProtected(const char* name, const std::string& defaultValue) const
{
    const std::optional<SStoredValue> value = m_pImpl->Query(name);
    // Returning here keeps a missing value out of the log; only one that is present but cannot be
    // opened is reported below.
    if (!value)
        return defaultValue;
    if (IsText(value->type))
        return TextOf(*value);
    const auto clearText =
        value->type == REG_BINARY ? platform::CDataProtection::Unprotect(value->bytes) : std::nullopt;
    if (!clearText)
        LogUnreadable(name, "a protected value of this user");
    return clearText.value_or(defaultValue);
}

void CSettingsStore::WriteProtected(const char* name, const std::string& value)
{
    // Every seal comes out different: sealing an unchanged value again would rewrite the value.
    const std::optional<SStoredValue> stored = m_pImpl->Query(name);
    // A blob that fails to open equals no value, so it is sealed anew and overwritten.
    if (stored && stored->type == REG_BINARY && platform::CDataProtection::Unprotect(stored->bytes) == value)
        return;
    const auto blob = platform::CDataProtection::Protect(value);
    if (!blob) {
        Log(ELogLevel::Warning, lcSettings, "cannot protect %s; the stored value stays as it was", name);
        return;
    }
    m_pImpl->Put(name, REG_BINARY, *blob);
}

} // namespace ovt
