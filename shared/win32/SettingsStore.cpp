/*
 * Keeps one profile's settings as values of a registry key below HKEY_CURRENT_USER. The
 * constructor opens that key; readers query a value and decode it by its registry type, and
 * writers encode a value and pass it to the same SImpl. A value that is missing or has a type the
 * reader does not accept yields the caller's default, and only the second case can be logged. A
 * write failure is held in bWriteFailed until Flush reports it.
 */
#include "shared/SettingsStore.h"

#include <cstring>
#include <optional>
#include <utility>

#include "platform/Log.h"
#include "platform/win32/SystemError.h"
#include "platform/win32/WideText.h"
#include "platform/win32/WinApi.h"
#include "shared/SettingsWarnings.h"
#include "shared/win32/RegistryStore.h"

namespace ovt {

namespace {

using registry::CRegistryKey;
using registry::IsText;
using registry::kGroup;
using registry::kSoftwareKey;
using registry::SStoredValue;
using registry::StoredText;
using registry::TextOf;

/** Deletes the key at parent\path when it holds nothing; true when it is gone. */
bool DeleteKeyWhenEmpty(HKEY parent, const std::string& path)
{
    // RegDeleteKeyW refuses a key with subkeys but would take a key's values along, so emptiness
    // is checked first.
    const bool bEmpty = CRegistryKey::Open(parent, path, KEY_READ).IsEmpty();
    return bEmpty && RegDeleteKeyW(parent, platform::Widen(path).c_str()) == ERROR_SUCCESS;
}

/** The number a value of the registry type holds, read as a signed number of that size. */
template <typename Number> std::optional<Number> NumberOf(const SStoredValue& value, DWORD type)
{
    // The registry does not enforce that a REG_DWORD holds four bytes, so the size is checked too;
    // a shorter value would make the copy below read past its end.
    if (value.type != type || value.bytes.size() != sizeof(Number))
        return std::nullopt;
    Number number = 0;
    std::memcpy(&number, value.bytes.data(), sizeof number);
    return number;
}

/** A number's bytes as the registry keeps them (little-endian, as the machine does). */
template <typename Number> std::string BytesOf(Number number)
{
    // The length is given explicitly because the bytes may contain zeros: the 32-bit number 1
    // becomes 01 00 00 00.
    return std::string(reinterpret_cast<const char*>(&number), sizeof number);
}

} // namespace

// m_strFilePath is the full path for messages. The paths in SImpl leave out the root, which the
// registry calls take as a separate argument.
CSettingsStore::CSettingsStore(const std::string& keyName, const std::string& profileName, EUnreadable unreadable)
    : m_strFilePath("HKEY_CURRENT_USER\\" + std::string(kSoftwareKey) + "\\" + keyName + "\\" + profileName + "\\" +
                    kGroup),
      m_unreadable(unreadable), m_pImpl(new SImpl{std::string(kSoftwareKey) + "\\" + keyName,
                                                  std::string(kSoftwareKey) + "\\" + keyName + "\\" + profileName,
                                                  {},
                                                  false})
{
    m_pImpl->OpenParams();
}

CSettingsStore::~CSettingsStore() = default;

// Accepts a REG_DWORD only. A number such as 3000000000, which WriteNumber stores as a REG_QWORD,
// gives the default here instead of a truncated number.
std::int32_t CSettingsStore::ReadNumber(const char* name, std::int32_t defaultValue) const
{
    const std::optional<SStoredValue> value = m_pImpl->Query(name);
    if (!value)
        return defaultValue;
    const std::optional<std::int32_t> number = NumberOf<std::int32_t>(*value, REG_DWORD);
    if (!number)
        LogUnreadable(name, "a number");
    return number.value_or(defaultValue);
}

// Widening goes through the signed 32-bit type, so a REG_DWORD of FF FF FF FF reads as -1 and not
// as 4294967295.
std::int64_t CSettingsStore::ReadNumber64(const char* name, std::int64_t defaultValue) const
{
    const std::optional<SStoredValue> value = m_pImpl->Query(name);
    if (!value)
        return defaultValue;
    // A REG_DWORD holds a signed 32-bit number, as WriteNumber stores every number that fits.
    std::optional<std::int64_t> number = NumberOf<std::int32_t>(*value, REG_DWORD);
    if (!number)
        number = NumberOf<std::int64_t>(*value, REG_QWORD);
    if (!number)
        LogUnreadable(name, "a number");
    return number.value_or(defaultValue);
}

std::string CSettingsStore::ReadString(const char* name, const std::string& defaultValue) const
{
    const std::optional<SStoredValue> value = m_pImpl->Query(name);
    // A stored text wins over the default even when it is empty.
    if (value && IsText(value->type))
        return TextOf(*value);
    if (value)
        LogUnreadable(name, "a text");
    return defaultValue;
}

void CSettingsStore::WriteNumber(const char* name, std::int64_t value)
{
    // 2147483647 is the largest number stored as a REG_DWORD; 2147483648 already needs a
    // REG_QWORD.
    if (std::in_range<std::int32_t>(value))
        m_pImpl->Put(name, REG_DWORD, BytesOf(static_cast<std::int32_t>(value)));
    else
        m_pImpl->Put(name, REG_QWORD, BytesOf(value));
}

void CSettingsStore::WriteString(const char* name, const std::string& value)
{
    m_pImpl->Put(name, REG_SZ, StoredText(value));
}

void CSettingsStore::LogUnreadable(const char* name, const char* what) const
{
    if (m_unreadable == EUnreadable::Logged)
        WarnAboutSettingsOnce("settings value " + std::string(name) + " cannot be read as " + what +
                              "; the default is used");
}

bool CSettingsStore::Flush()
{
    // The registry has every value as soon as it is set; flushing puts it on the disk as well.
    if (m_pImpl->params.IsOpen() && RegFlushKey(m_pImpl->params.Get()) != ERROR_SUCCESS)
        m_pImpl->bWriteFailed = true;
    // Reading the flag also clears it, so a failure is reported by one Flush and the next one
    // starts afresh.
    return !std::exchange(m_pImpl->bWriteFailed, false);
}

bool CSettingsStore::CanWrite()
{
    // Tries the access by opening the key for writing, which creates the key and its parents when
    // they are missing. The handle is separate from params, which stays as it was.
    HKEY key = nullptr;
    const LONG result = RegCreateKeyExW(HKEY_CURRENT_USER, platform::Widen(m_pImpl->ParamsPath()).c_str(), 0, nullptr,
                                        REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
    if (result == ERROR_SUCCESS) {
        RegCloseKey(key);
        return true;
    }
    WarnAboutSettingsOnce("settings key " + m_strFilePath +
                          " cannot be written: " + platform::DescribeSystemError(static_cast<unsigned long>(result)));
    return false;
}

void CSettingsStore::DeleteAll()
{
    // A deleted key lingers until its last handle is closed, so this store's own handle goes
    // first.
    m_pImpl->params.Close();
    if (const CRegistryKey profile = CRegistryKey::Open(HKEY_CURRENT_USER, m_pImpl->strProfilePath, KEY_ALL_ACCESS);
        profile.IsOpen())
        RegDeleteTreeW(profile.Get(), platform::Widen(kGroup).c_str());
    // The profile key goes before its parent, since a key with subkeys cannot be deleted. Another
    // profile below the same parent therefore keeps the parent in place.
    if (DeleteKeyWhenEmpty(HKEY_CURRENT_USER, m_pImpl->strProfilePath))
        DeleteKeyWhenEmpty(HKEY_CURRENT_USER, m_pImpl->strKeyPath);
}

} // namespace ovt
