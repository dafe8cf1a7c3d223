#include "shared/posix/SettingsFile.h"

#include <chrono>
#include <filesystem>

#include "platform/FileOps.h"
#include "platform/LockFile.h"
#include "platform/Log.h"

namespace ovt {

namespace {

// Settings files hold a few short lines; a file far beyond that is not ours to read or replace.
constexpr std::uint64_t kMaxFileBytes = 1024 * 1024;
constexpr std::chrono::seconds kLockTimeout{5};

} // namespace

CSettingsFile::CSettingsFile(std::string path, bool bQuiet) : m_strPath(std::move(path))
{
    const auto content = platform::ReadFileContent(m_strPath, kMaxFileBytes);
    m_bReadable = content.has_value();
    if (content)
        CSettingsFileFormat::Parse(*content, m_values, bQuiet);
    else if (!bQuiet)
        Log(ELogLevel::Warning, lcSettings, "settings file %s cannot be read; the defaults are used",
            m_strPath.c_str());
}

const SSettingValue* CSettingsFile::Find(const std::string& name) const
{
    const auto it = m_values.find(name);
    return it == m_values.end() ? nullptr : &it->second;
}

void CSettingsFile::Set(const std::string& name, SSettingValue value)
{
    const SSettingValue* pStored = Find(name);
    if (pStored && CSettingsFileFormat::EncodeValue(*pStored) == CSettingsFileFormat::EncodeValue(value))
        return;
    m_changes[name] = value;
    m_values[name] = std::move(value);
}

void CSettingsFile::RemoveGroup(const std::string& group)
{
    for (auto it = m_values.lower_bound(group); it != m_values.end() && it->first.starts_with(group);) {
        if (it->first.size() > group.size() && it->first[group.size()] != '/') {
            ++it;
            continue;
        }
        m_changes[it->first] = std::nullopt;
        it = m_values.erase(it);
    }
}

bool CSettingsFile::Write()
{
    if (m_changes.empty())
        return true;
    if (!m_bReadable || m_strPath.empty())
        return false;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(m_strPath).parent_path(), ignored);
    const auto lock = platform::CLockFile::Lock(m_strPath + ".lock", kLockTimeout);
    const auto content = lock ? platform::ReadFileContent(m_strPath, kMaxFileBytes) : std::nullopt;
    if (!content)
        return false;
    // Lines that cannot be read were reported when the file was read first.
    SettingsMap merged;
    CSettingsFileFormat::Parse(*content, merged, true);
    for (const auto& [name, change] : m_changes) {
        if (change)
            merged[name] = *change;
        else
            merged.erase(name);
    }
    const std::string text = CSettingsFileFormat::Serialize(merged);
    const bool bWritten = text == *content || platform::ReplaceFileContent(m_strPath, text);
    if (bWritten) {
        m_values = std::move(merged);
        m_changes.clear();
    }
    return bWritten;
}

} // namespace ovt
