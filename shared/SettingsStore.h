#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QSettings;

namespace ovt {

/**
 * The per-user settings store both programs share: the group "Params" of the file
 * $XDG_CONFIG_HOME/<key name>/<profile name>.conf (Qt's native settings format).
 *
 * Numbers are signed 32-bit integers, strings are UTF-8 strings and protected values are byte
 * arrays sealed with the per-user data protection. A value that is missing, of the wrong type, out
 * of range or, for a protected value, does not open reads as missing, and the caller takes its
 * default. Failed writes are ignored: losing one write must never stop a program.
 */
class CSettingsStore
{
public:
    CSettingsStore(const std::string& keyName, const std::string& profileName);
    ~CSettingsStore();
    CSettingsStore(const CSettingsStore&) = delete;
    CSettingsStore& operator=(const CSettingsStore&) = delete;

    /** The settings file's path. */
    const std::string& FilePath() const { return m_strFilePath; }

    std::int32_t ReadNumber(const char* name, std::int32_t defaultValue) const;
    std::string ReadString(const char* name, const std::string& defaultValue) const;
    /** A protected value is opened; a value stored as a plain string is taken as it stands. */
    std::string ReadProtected(const char* name, const std::string& defaultValue) const;

    void WriteNumber(const char* name, std::int32_t value);
    void WriteString(const char* name, const std::string& value);
    /** Stores the value sealed; when it cannot be sealed nothing is written (never the clear text). */
    void WriteProtected(const char* name, const std::string& value);

    /** Writes pending changes to the file now; false when they could not be written. */
    bool Flush();

    /** Deletes the group, then the file when nothing else is left in it, then the key name's
     *  folder when it is empty. */
    void DeleteAll();

private:
    std::string m_strFilePath;
    std::unique_ptr<QSettings> m_pSettings;
};

} // namespace ovt
