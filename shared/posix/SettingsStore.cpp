/*
 * Implements the settings store on Linux on top of CSettingsFile. Key puts the group before a
 * name, reads look the result up in memory, and a value that is present but unfit is reported
 * through LogUnreadable before the default is returned. Writes only change memory; Flush, which
 * the destructor calls too, merges them into the file. Numbers and strings are both kept as text,
 * while sealed values are kept as bytes, and that type decides how ReadProtected treats them.
 */
#include "shared/SettingsStore.h"

#include <charconv>
#include <filesystem>
#include <string_view>
#include <utility>

#include "platform/DataProtection.h"
#include "platform/FileOps.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/XdgFolders.h"
#include "shared/SettingsWarnings.h"
#include "shared/posix/SettingsFile.h"

namespace ovt {

namespace {

constexpr const char* kGroup = "Params";

std::string SettingsFilePath(const std::string& keyName, const std::string& profileName)
{
    const std::string configHome = platform::XdgUserPath(platform::EXdgUserFolder::ConfigHome);
    // Without a configuration folder the path is empty: CanWrite then reports a refusal, Write
    // fails if changes are pending, and DeleteAll touches no file.
    return configHome.empty() ? std::string() : configHome + "/" + keyName + "/" + profileName + ".conf";
}

std::string Key(const char* name)
{
    return std::string(kGroup) + '/' + name;
}

/** A number as the file keeps it: decimal digits with an optional sign, blanks around them, within
 *  64 bits. */
std::optional<std::int64_t> ParseNumber(std::string_view text)
{
    text = platform::TrimBlanks(text);
    // from_chars takes a minus but no plus, so "+5" is cut to "5". "+-5" keeps its plus and is
    // therefore rejected, instead of being read as -5.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, 10);
    // The end check rejects trailing characters, as in "12x", where from_chars alone would succeed
    // with 12. A number beyond 64 bits sets the error.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

} // namespace

/** The store on Linux: a settings file whose pending changes are written as the store goes. */
struct CSettingsStore::SImpl
{
    CSettingsFile file;

    const SSettingValue* Find(const char* name) const { return file.Find(Key(name)); }
};

// The path must be initialized before m_pImpl, whose file is opened from it; the order of the
// members in the class ensures that.
CSettingsStore::CSettingsStore(const std::string& keyName, const std::string& profileName, EUnreadable unreadable)
    : m_strFilePath(SettingsFilePath(keyName, profileName)), m_unreadable(unreadable),
      m_pImpl(new SImpl{CSettingsFile(m_strFilePath, unreadable == EUnreadable::Quiet)})
{}

// Saves what is still pending, but a failure goes unseen here; a caller that needs the result
// calls Flush itself. The body runs before the members are destroyed, so m_pImpl is still valid.
CSettingsStore::~CSettingsStore()
{
    Flush();
}

std::int32_t CSettingsStore::ReadNumber(const char* name, std::int32_t defaultValue) const
{
    // The default fits in 32 bits, so only a stored number can fail the range test: 3000000000 is
    // read in full, then logged and replaced by the default.
    const std::int64_t number = ReadNumber64(name, defaultValue);
    if (std::in_range<std::int32_t>(number))
        return static_cast<std::int32_t>(number);
    LogUnreadable(name, "a number");
    return defaultValue;
}

std::int64_t CSettingsStore::ReadNumber64(const char* name, std::int64_t defaultValue) const
{
    const SSettingValue* pValue = m_pImpl->Find(name);
    if (!pValue)
        return defaultValue;
    const auto number = pValue->type == SSettingValue::EType::Text ? ParseNumber(pValue->bytes) : std::nullopt;
    if (!number)
        LogUnreadable(name, "a number");
    return number.value_or(defaultValue);
}

std::string CSettingsStore::ReadString(const char* name, const std::string& defaultValue) const
{
    const SSettingValue* pValue = m_pImpl->Find(name);
    if (pValue && pValue->type == SSettingValue::EType::Text)
        return pValue->bytes;
    if (pValue)
        LogUnreadable(name, "a text");
    return defaultValue;
}

std::string CSettingsStore::ReadProtected(const char* name, const std::string& defaultValue) const
{
    const SSettingValue* pValue = m_pImpl->Find(name);
    if (pValue && pValue->type == SSettingValue::EType::Text)
        return pValue->bytes;
    const auto clearText = pValue && pValue->type == SSettingValue::EType::Bytes
                               ? platform::CDataProtection::Unprotect(pValue->bytes)
                               : std::nullopt;
    // A missing value gives the default silently; only a stored one that does not open is logged.
    if (!clearText && pValue)
        LogUnreadable(name, "a protected value of this user");
    return clearText.value_or(defaultValue);
}

void CSettingsStore::WriteNumber(const char* name, std::int64_t value)
{
    // The text is the same for either width: 5 is stored as "5", and ReadNumber or ReadNumber64
    // can read it.
    m_pImpl->file.Set(Key(name), {SSettingValue::EType::Text, std::to_string(value)});
}

void CSettingsStore::WriteString(const char* name, const std::string& value)
{
    m_pImpl->file.Set(Key(name), {SSettingValue::EType::Text, value});
}

void CSettingsStore::WriteProtected(const char* name, const std::string& value)
{
    // Every seal takes a fresh nonce: sealing an unchanged value again would rewrite the file.
    const SSettingValue* pStored = m_pImpl->Find(name);
    // A blob that does not open yields an empty optional, which equals no string, so it is
    // replaced. A value kept as plain text fails the type test and is sealed even when its text is
    // unchanged.
    if (pStored && pStored->type == SSettingValue::EType::Bytes &&
        platform::CDataProtection::Unprotect(pStored->bytes) == value)
        return;
    auto blob = platform::CDataProtection::Protect(value);
    if (!blob) {
        Log(ELogLevel::Warning, lcSettings, "cannot protect %s; the stored value stays as it was", name);
        return;
    }
    m_pImpl->file.Set(Key(name), {SSettingValue::EType::Bytes, std::move(*blob)});
}

void CSettingsStore::LogUnreadable(const char* name, const char* what) const
{
    if (m_unreadable == EUnreadable::Logged)
        WarnAboutSettingsOnce("settings value " + std::string(name) + " cannot be read as " + what +
                              "; the default is used");
}

bool CSettingsStore::Flush()
{
    return m_pImpl->file.Write();
}

bool CSettingsStore::CanWrite()
{
    return m_pImpl->file.CanWrite();
}

void CSettingsStore::DeleteAll()
{
    m_pImpl->file.RemoveGroup(kGroup);
    // Saves the removal while keeping the values of other groups. When it merges, it also takes in
    // what other writers stored, so the IsEmpty test below counts their values too.
    m_pImpl->file.Write();
    if (m_strFilePath.empty())
        return;
    if (m_pImpl->file.IsEmpty())
        platform::DeleteFile(m_strFilePath);
    platform::RemoveEmptyFolder(std::filesystem::path(m_strFilePath).parent_path().string());
}

} // namespace ovt
