#pragma once

#include <map>
#include <optional>
#include <string>

#include "shared/SettingsFileFormat.h"

namespace ovt {

/**
 * The values of one settings file: read when the object is made, changed in memory, and merged
 * into the file by Write, which takes the lock file "<file>.lock" beside it, reads the file as it is
 * then, applies only this object's changes (so that two writers never lose each other's values)
 * and replaces the file in one step. A file that cannot be read is never written, nor is one in a
 * folder of another user (a symbolic link may lead there): such a folder is not read either. Each
 * warning about the file is logged once in the process's life, however many objects meet it.
 */
class CSettingsFile
{
public:
    /** Reads the file at path; unreadable lines are logged unless bQuiet. */
    CSettingsFile(std::string path, bool bQuiet);

    /** The value of "Group/Key", with this object's changes; null when there is none. */
    const SSettingValue* Find(const std::string& name) const;
    /** Sets a value; nothing changes when the value would be written as the text it has. */
    void Set(const std::string& name, SSettingValue value);
    /** Removes every value of the group, and a value named as the group itself. */
    void RemoveGroup(const std::string& group);
    /** True when no value is left. */
    bool IsEmpty() const { return m_values.empty(); }

    /**
     * Merges the changes into the file; writes nothing when its text stays the same.
     * @return false when the changes could not be written (they stay pending); true when they
     *         were, or when there were none.
     */
    bool Write();

    /**
     * Whether the file could be written now: its folder is there (it is made when missing) and the
     * user's, and the folder and the file take a new version. Temporary files that a writer ended
     * by a kill left beside the file are removed meanwhile. Logs the cause when it cannot be.
     */
    bool CanWrite();

private:
    /** Why the folder of the file must not be used; empty when it may. Makes it when missing. */
    std::string FolderRefusal(bool bMake) const;
    /** Why the file cannot be written now; empty when it can. */
    std::string WriteRefusal() const;
    std::string NotUsedWarning() const;

    std::string m_strPath;
    bool m_bReadable = true;
    std::string m_strFolderRefusal; ///< why the folder was not used when the file was to be read
    SettingsMap m_values;           ///< as read, with the changes applied
    std::map<std::string, std::optional<SSettingValue>> m_changes; ///< by name; empty: removed
};

} // namespace ovt
