#include "shared/SettingsStore.h"

#include <cstring>
#include <utility>

#include "platform/DataProtection.h"
#include "platform/Log.h"
#include "platform/win32/WideText.h"
#include "platform/win32/WinApi.h"

namespace ovt {

namespace {

constexpr const char* kGroup = "Params";
constexpr const char* kSoftwareKey = "Software";

/** Owns an open registry key and closes it when it goes out of scope. */
class CRegistryKey
{
public:
    CRegistryKey() = default;
    explicit CRegistryKey(HKEY key) : m_key(key) {}
    CRegistryKey(CRegistryKey&& other) noexcept : m_key(std::exchange(other.m_key, nullptr)) {}
    CRegistryKey& operator=(CRegistryKey&& other) noexcept
    {
        if (this != &other) {
            Close();
            m_key = std::exchange(other.m_key, nullptr);
        }
        return *this;
    }
    ~CRegistryKey() { Close(); }
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    /** Opens an existing key below parent; not open when it is missing or cannot be opened. */
    static CRegistryKey Open(HKEY parent, const std::string& path, REGSAM access)
    {
        HKEY key = nullptr;
        return CRegistryKey(
            RegOpenKeyExW(parent, platform::Widen(path).c_str(), 0, access, &key) == ERROR_SUCCESS ? key : nullptr);
    }

    HKEY Get() const { return m_key; }
    bool IsOpen() const { return m_key != nullptr; }
    void Close()
    {
        if (m_key)
            RegCloseKey(std::exchange(m_key, nullptr));
    }

    /** True when the key is open and holds neither values nor keys. */
    bool IsEmpty() const
    {
        DWORD keys = 0;
        DWORD values = 0;
        return m_key &&
               RegQueryInfoKeyW(m_key, nullptr, nullptr, nullptr, &keys, nullptr, nullptr, &values, nullptr, nullptr,
                                nullptr, nullptr) == ERROR_SUCCESS &&
               keys == 0 && values == 0;
    }

private:
    HKEY m_key = nullptr;
};

/** A value as the registry keeps it: its type and its bytes (a text in UTF-16, with its closing null
 *  where the writer stored one). */
struct SStoredValue
{
    DWORD type = REG_NONE;
    std::string bytes;
};

bool IsText(DWORD type)
{
    return type == REG_SZ;
}

/** A text as the registry keeps it: UTF-16 with its closing null, as the registry's readers expect. */
std::string StoredText(const std::string& text)
{
    const std::wstring wide = platform::Widen(text);
    return std::string(reinterpret_cast<const char*>(wide.c_str()), (wide.size() + 1) * sizeof(wchar_t));
}

/** The UTF-8 text of a stored text value, without its closing null (or an odd last byte). */
std::string TextOf(const SStoredValue& value)
{
    std::wstring wide(value.bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(wide.data(), value.bytes.data(), wide.size() * sizeof(wchar_t));
    if (!wide.empty() && wide.back() == L'\0')
        wide.pop_back();
    return platform::Narrow(wide);
}

/** Deletes the key at parent\path when it holds nothing; true when it is gone. */
bool DeleteKeyWhenEmpty(HKEY parent, const std::string& path)
{
    const bool bEmpty = CRegistryKey::Open(parent, path, KEY_READ).IsEmpty();
    return bEmpty && RegDeleteKeyW(parent, platform::Widen(path).c_str()) == ERROR_SUCCESS;
}

} // namespace

struct CSettingsStore::SImpl
{
    std::string strKeyPath;     ///< Software\<key name>, below HKEY_CURRENT_USER
    std::string strProfilePath; ///< Software\<key name>\<profile name>
    CRegistryKey params;        ///< open once it exists
    bool bWriteFailed = false;

    std::string ParamsPath() const { return strProfilePath + "\\" + kGroup; }

    void OpenParams()
    {
        params = CRegistryKey::Open(HKEY_CURRENT_USER, ParamsPath(), KEY_READ | KEY_WRITE);
        if (!params.IsOpen())
            params = CRegistryKey::Open(HKEY_CURRENT_USER, ParamsPath(), KEY_READ);
    }

    std::optional<SStoredValue> Query(const char* name) const
    {
        if (!params.IsOpen())
            return std::nullopt;
        const std::wstring wideName = platform::Widen(name);
        SStoredValue value;
        for (;;) {
            DWORD size = 0;
            if (RegQueryValueExW(params.Get(), wideName.c_str(), nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS)
                return std::nullopt;
            value.bytes.assign(size, '\0');
            const LONG result = RegQueryValueExW(params.Get(), wideName.c_str(), nullptr, &value.type,
                                                 reinterpret_cast<BYTE*>(value.bytes.data()), &size);
            // ERROR_MORE_DATA: the value grew between the two calls; ask again.
            if (result == ERROR_MORE_DATA)
                continue;
            if (result != ERROR_SUCCESS)
                return std::nullopt;
            value.bytes.resize(size);
            return value;
        }
    }

    /** Writes the value unless the registry holds exactly it already, so an unchanged store is
     *  never written again. */
    void Put(const char* name, DWORD type, const std::string& bytes)
    {
        const std::optional<SStoredValue> stored = Query(name);
        if (stored && stored->type == type && stored->bytes == bytes)
            return;
        if (!CreateParams()) {
            bWriteFailed = true;
            return;
        }
        if (RegSetValueExW(params.Get(), platform::Widen(name).c_str(), 0, type,
                           reinterpret_cast<const BYTE*>(bytes.data()),
                           static_cast<DWORD>(bytes.size())) != ERROR_SUCCESS)
            bWriteFailed = true;
    }

    bool CreateParams()
    {
        if (params.IsOpen())
            return true;
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, platform::Widen(ParamsPath()).c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
            return false;
        params = CRegistryKey(key);
        return true;
    }
};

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

std::int32_t CSettingsStore::ReadNumber(const char* name, std::int32_t defaultValue) const
{
    const std::optional<SStoredValue> value = m_pImpl->Query(name);
    if (!value)
        return defaultValue;
    if (value->type != REG_DWORD || value->bytes.size() != sizeof(DWORD)) {
        LogUnreadable(name, "a number");
        return defaultValue;
    }
    DWORD number = 0;
    std::memcpy(&number, value->bytes.data(), sizeof number);
    return static_cast<std::int32_t>(number);
}

std::string CSettingsStore::ReadString(const char* name, const std::string& defaultValue) const
{
    const std::optional<SStoredValue> value = m_pImpl->Query(name);
    if (value && IsText(value->type))
        return TextOf(*value);
    if (value)
        LogUnreadable(name, "a text");
    return defaultValue;
}

std::string CSettingsStore::ReadProtected(const char* name, const std::string& defaultValue) const
{
    const std::optional<SStoredValue> value = m_pImpl->Query(name);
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

void CSettingsStore::WriteNumber(const char* name, std::int32_t value)
{
    const DWORD number = static_cast<DWORD>(value);
    m_pImpl->Put(name, REG_DWORD, std::string(reinterpret_cast<const char*>(&number), sizeof number));
}

void CSettingsStore::WriteString(const char* name, const std::string& value)
{
    m_pImpl->Put(name, REG_SZ, StoredText(value));
}

void CSettingsStore::WriteProtected(const char* name, const std::string& value)
{
    // Every seal comes out different: sealing an unchanged value again would rewrite the value.
    const std::optional<SStoredValue> stored = m_pImpl->Query(name);
    if (stored && stored->type == REG_BINARY && platform::CDataProtection::Unprotect(stored->bytes) == value)
        return;
    const auto blob = platform::CDataProtection::Protect(value);
    if (!blob) {
        Log(ELogLevel::Warning, lcSettings, "cannot protect %s; the stored value stays as it was", name);
        return;
    }
    m_pImpl->Put(name, REG_BINARY, *blob);
}

void CSettingsStore::LogUnreadable(const char* name, const char* what) const
{
    if (m_unreadable == EUnreadable::Logged)
        Log(ELogLevel::Warning, lcSettings, "settings value %s cannot be read as %s; the default is used", name, what);
}

bool CSettingsStore::Flush()
{
    // The registry has every value as soon as it is set; flushing puts it on the disk as well.
    if (m_pImpl->params.IsOpen() && RegFlushKey(m_pImpl->params.Get()) != ERROR_SUCCESS)
        m_pImpl->bWriteFailed = true;
    return !std::exchange(m_pImpl->bWriteFailed, false);
}

void CSettingsStore::DeleteAll()
{
    m_pImpl->params.Close();
    if (const CRegistryKey profile = CRegistryKey::Open(HKEY_CURRENT_USER, m_pImpl->strProfilePath, KEY_ALL_ACCESS);
        profile.IsOpen())
        RegDeleteTreeW(profile.Get(), platform::Widen(kGroup).c_str());
    if (DeleteKeyWhenEmpty(HKEY_CURRENT_USER, m_pImpl->strProfilePath))
        DeleteKeyWhenEmpty(HKEY_CURRENT_USER, m_pImpl->strKeyPath);
}

} // namespace ovt
