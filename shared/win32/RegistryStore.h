#pragma once

// The registry side of the settings store, shared by its files: the protected values live in a file
// of their own, so that a program that never reads them (the launcher) links no data protection.

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "platform/win32/WideText.h"
#include "platform/win32/WinApi.h"
#include "shared/SettingsStore.h"

namespace ovt {

namespace registry {

inline constexpr const char* kGroup = "Params";
inline constexpr const char* kSoftwareKey = "Software";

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

inline bool IsText(DWORD type)
{
    return type == REG_SZ;
}

/** A text as the registry keeps it: UTF-16 with its closing null, as the registry's readers expect. */
inline std::string StoredText(const std::string& text)
{
    const std::wstring wide = platform::Widen(text);
    return std::string(reinterpret_cast<const char*>(wide.c_str()), (wide.size() + 1) * sizeof(wchar_t));
}

/** The UTF-8 text of a stored text value, without its closing null (or an odd last byte). */
inline std::string TextOf(const SStoredValue& value)
{
    std::wstring wide(value.bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(wide.data(), value.bytes.data(), wide.size() * sizeof(wchar_t));
    if (!wide.empty() && wide.back() == L'\0')
        wide.pop_back();
    return platform::Narrow(wide);
}

} // namespace registry

struct CSettingsStore::SImpl
{
    std::string strKeyPath;        ///< Software\<key name>, below HKEY_CURRENT_USER
    std::string strProfilePath;    ///< Software\<key name>\<profile name>
    registry::CRegistryKey params; ///< open once it exists
    bool bWriteFailed = false;

    std::string ParamsPath() const { return strProfilePath + "\\" + registry::kGroup; }

    void OpenParams()
    {
        params = registry::CRegistryKey::Open(HKEY_CURRENT_USER, ParamsPath(), KEY_READ | KEY_WRITE);
        if (!params.IsOpen())
            params = registry::CRegistryKey::Open(HKEY_CURRENT_USER, ParamsPath(), KEY_READ);
    }

    std::optional<registry::SStoredValue> Query(const char* name) const
    {
        if (!params.IsOpen())
            return std::nullopt;
        const std::wstring wideName = platform::Widen(name);
        registry::SStoredValue value;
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
        const std::optional<registry::SStoredValue> stored = Query(name);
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
        params = registry::CRegistryKey(key);
        return true;
    }
};

} // namespace ovt
