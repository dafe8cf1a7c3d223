/*
 * Holds a settings file in memory and merges changes back into it. The constructor judges the
 * folder, then reads and parses the file into m_values. Set and RemoveGroup alter m_values for
 * later reads and note the same change in m_changes, which is what Write replays onto a fresh
 * reading of the file under the lock. CanWrite goes through the obstacles to a write beforehand
 * and logs the first it finds.
 */
#include "shared/posix/SettingsFile.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileOps.h"
#include "platform/LockFile.h"
#include "shared/SettingsWarnings.h"

namespace ovt {

namespace {

// Settings files hold a few short lines; a file far beyond that is not ours to read or replace.
constexpr std::uint64_t kMaxFileBytes = 1024 * 1024;
// Bounds the wait for another writer; when it runs out, Write returns false and keeps its changes
// pending.
constexpr std::chrono::seconds kLockTimeout{5};

std::string FolderOf(const std::string& path)
{
    return std::filesystem::path(path).parent_path().string();
}

/** The system's words for why the last call failed. */
std::string LastCause()
{
    return std::strerror(errno);
}

} // namespace

CSettingsFile::CSettingsFile(std::string path, bool bQuiet) : m_strPath(std::move(path))
{
    // Reading passes false, so merely looking at the settings makes no folder.
    m_strFolderRefusal = m_strPath.empty() ? std::string() : FolderRefusal(false);
    const auto content =
        m_strFolderRefusal.empty() ? platform::ReadFileContent(m_strPath, kMaxFileBytes) : std::nullopt;
    // Stays false for the life of the object after a failed read, and Write then refuses, so
    // content that was never seen is not replaced.
    m_bReadable = content.has_value();
    if (content)
        CSettingsFileFormat::Parse(*content, m_values, bQuiet);
    else if (!m_strFolderRefusal.empty())
        WarnAboutSettingsOnce(NotUsedWarning());
    else if (!bQuiet)
        WarnAboutSettingsOnce("settings file " + m_strPath + " cannot be read; the defaults are used");
}

std::string CSettingsFile::FolderRefusal(bool bMake) const
{
    const std::string folder = FolderOf(m_strPath);
    std::error_code error;
    // create_directories also returns false when the folder already exists; only a set error code
    // means failure.
    if (bMake && !std::filesystem::create_directories(folder, error) && error)
        return "the folder " + folder + " cannot be made: " + error.message();
    struct stat status = {};
    // A missing folder is no obstacle to reading, but after an attempt to make it, it is. stat
    // follows links, so the owner checked below is that of the folder a link leads to.
    if (stat(folder.c_str(), &status) != 0)
        return errno == ENOENT && !bMake ? std::string()
                                         : "the folder " + folder + " cannot be examined: " + LastCause();
    // Whoever owns the folder could read, swap or plant the file, whatever link leads there.
    if (status.st_uid != geteuid())
        return "the folder " + folder + " belongs to another user (uid " + std::to_string(status.st_uid) + ")";
    return {};
}

std::string CSettingsFile::WriteRefusal() const
{
    if (m_strPath.empty())
        return "there is no folder for the settings";
    if (std::string refusal = FolderRefusal(true); !refusal.empty())
        return refusal;
    const std::string folder = FolderOf(m_strPath);
    // The folder itself must be writable, since the lock file is placed in it beside the settings
    // file.
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return "the folder " + folder + " takes no new file: " + LastCause();
    struct stat status = {};
    // A file that does not exist yet passes here, as the folder has already been found to take new
    // files.
    if (stat(m_strPath.c_str(), &status) != 0)
        return errno == ENOENT ? std::string() : LastCause();
    if (!S_ISREG(status.st_mode))
        return "it is not a regular file";
    if (access(m_strPath.c_str(), W_OK) != 0)
        return LastCause();
    if (!m_bReadable)
        return "it cannot be read";
    return {};
}

std::string CSettingsFile::NotUsedWarning() const
{
    return "settings file " + m_strPath + " is not used: " + m_strFolderRefusal;
}

bool CSettingsFile::CanWrite()
{
    // Said once, in the words it was said in when the file was not read.
    if (!m_strFolderRefusal.empty()) {
        WarnAboutSettingsOnce(NotUsedWarning());
        return false;
    }
    std::string refusal = WriteRefusal();
    if (refusal.empty()) {
        // The lock is taken for the cleanup too: Write holds it while replacing the file, so the
        // temporary file of a writer still at work is not removed.
        const auto lock = platform::CLockFile::Lock(m_strPath + ".lock", kLockTimeout);
        if (lock)
            platform::RemoveTemporaryCopies(m_strPath);
        else
            refusal = "its lock file " + m_strPath + ".lock cannot be taken";
    }
    if (!refusal.empty())
        WarnAboutSettingsOnce("settings file " + m_strPath + " cannot be written: " + refusal);
    return refusal.empty();
}

const SSettingValue* CSettingsFile::Find(const std::string& name) const
{
    const auto it = m_values.find(name);
    return it == m_values.end() ? nullptr : &it->second;
}

void CSettingsFile::Set(const std::string& name, SSettingValue value)
{
    const SSettingValue* pStored = Find(name);
    // Compares the encoded texts with the value in memory, pending changes included. An equal
    // value records no change, so Write leaves whatever another writer has stored under that name
    // meanwhile.
    if (pStored && CSettingsFileFormat::EncodeValue(*pStored) == CSettingsFileFormat::EncodeValue(value))
        return;
    // The copy into m_changes must come first, because the next line moves the value away.
    m_changes[name] = value;
    m_values[name] = std::move(value);
}

void CSettingsFile::RemoveGroup(const std::string& group)
{
    for (auto it = m_values.lower_bound(group); it != m_values.end() && it->first.starts_with(group);) {
        // For "Params", the names "Params" and "Params/Server" go, while "Params2/X" stays. Such a
        // foreign name is skipped rather than ending the loop, since "Params-x" sorts before
        // "Params/Server".
        if (it->first.size() > group.size() && it->first[group.size()] != '/') {
            ++it;
            continue;
        }
        // Recorded before the erase, which destroys the name that it->first refers to. The empty
        // optional makes Write delete the name from the file as well.
        m_changes[it->first] = std::nullopt;
        it = m_values.erase(it);
    }
}

bool CSettingsFile::Write()
{
    if (m_changes.empty())
        return true;
    if (!m_bReadable || m_strPath.empty() || !FolderRefusal(true).empty())
        return false;
    const auto lock = platform::CLockFile::Lock(m_strPath + ".lock", kLockTimeout);
    // Read again under the lock, which is held until the function returns. If this object changed
    // User while another writer stored a new Server, the merged file keeps both.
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
    // Only a successful write adopts the merged values, so Find then also sees what other writers
    // stored; after a failure the changes remain for the next call.
    if (bWritten) {
        m_values = std::move(merged);
        m_changes.clear();
    }
    return bWritten;
}

} // namespace ovt
