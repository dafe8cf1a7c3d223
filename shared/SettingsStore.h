#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ovt {

/**
 * The per-user settings store both programs share: the group "Params" of the file
 * $XDG_CONFIG_HOME/<key name>/<profile name>.conf, in a format that people may edit by hand
 * (CSettingsFileFormat: a value is what follows '=' on its line). On Windows it is the registry key
 * HKEY_CURRENT_USER\Software\<key name>\<profile name>\Params, numbers as REG_DWORD (REG_QWORD
 * when they need more than 32 bits), strings as REG_SZ and protected values as REG_BINARY; a value of
 * another registry type is of the wrong type.
 *
 * Numbers are signed integers of 32 bits, or of 64 bits where they are read as such; strings are
 * byte strings (UTF-8 or not, kept exactly) and protected values are byte arrays sealed with the
 * per-user data protection. A value that is missing reads as missing; one of the wrong type, out of
 * range or, for a protected value, that does not open is logged with its name (never its value)
 * and reads as missing too; either way the caller takes its default. A write that would not change
 * the file's text is skipped, so a store whose values stay the same is never rewritten. Failed
 * writes are ignored: losing one write must never stop a program.
 */
class CSettingsStore
{
public:
    /** Whether values and lines that cannot be read are logged. The agent, which owns the settings,
     *  reports them at its start; a program that only reads them may stay quiet. */
    enum class EUnreadable
    {
        Logged,
        Quiet,
    };

    CSettingsStore(const std::string& keyName, const std::string& profileName,
                   EUnreadable unreadable = EUnreadable::Logged);
    ~CSettingsStore();
    CSettingsStore(const CSettingsStore&) = delete;
    CSettingsStore& operator=(const CSettingsStore&) = delete;

    /** The settings file's path; on Windows the registry key's, "HKEY_CURRENT_USER\Software\...". */
    const std::string& FilePath() const { return m_strFilePath; }

    std::int32_t ReadNumber(const char* name, std::int32_t defaultValue) const;
    /** A number that may need 64 bits, such as a time in seconds; it reads a 32-bit one as well. */
    std::int64_t ReadNumber64(const char* name, std::int64_t defaultValue) const;
    std::string ReadString(const char* name, const std::string& defaultValue) const;
    /** A protected value is opened; a value stored as a plain string is taken as it stands. */
    std::string ReadProtected(const char* name, const std::string& defaultValue) const;

    /** Stores the number as one of 32 bits whenever it fits, so that every reader of 32-bit numbers
     *  reads it; only a larger one is stored in 64 bits. */
    void WriteNumber(const char* name, std::int64_t value);
    void WriteString(const char* name, const std::string& value);
    /** Stores the value sealed; when it cannot be sealed nothing is written (never the clear text).
     *  A sealed value that opens to the same text stays as it is. */
    void WriteProtected(const char* name, const std::string& value);

    /** Writes pending changes to the file now; false when they could not be written. */
    bool Flush();

    /** Whether changes could be written now; when not, the cause is logged (once). On Linux,
     *  temporary files that a writer ended by a kill left beside the file are removed meanwhile. */
    bool CanWrite();

    /** Deletes the group, then the file when nothing else is left in it, then the key name's
     *  folder when it is empty. On Windows: the Params key, then the profile's key and the key
     *  name's key, each when it is empty. */
    void DeleteAll();

private:
    void LogUnreadable(const char* name, const char* what) const;

    struct SImpl; ///< the system's own store: a settings file on Linux, the registry on Windows
    std::string m_strFilePath;
    EUnreadable m_unreadable;
    std::unique_ptr<SImpl> m_pImpl;
};

} // namespace ovt
