#pragma once

#include <cstdint>
#include <string>

namespace ovt {

/**
 * The launcher's read-only view of the settings, with defaults of its own: for a user for whom the
 * agent has never run, no update is asked for unless none was ever installed.
 */
class CLauncherSettings
{
public:
    std::int32_t m_nUpdateChoice = 0;
    std::int32_t m_nUpdateInterval = 1;
    std::int32_t m_bEnableAutoUpdate = 0;
    std::int32_t m_bAskForConfirmation = 0; ///< read, not used by the launcher
    std::string m_strLastDownloadFile;
    std::int64_t m_nLastUpdateTime = 0; ///< seconds since 1970 UTC; 0: never
    std::string m_strInstallDir;        ///< the agent's folder
    std::string m_strMainDir;           ///< ovt.ini: the browser's program folder

    /** Sets both names of the store: its key name and its profile name. */
    void SetRegistryProfile(const std::string& keyName, const std::string& profileName);
    /** Reads the launcher's values with its defaults, then MAINDIR. Never writes. */
    void ReadSettings();

private:
    std::string m_strRegistryKey = "Orvanta";
    std::string m_strProfileName = "OVTHotlist";
};

} // namespace ovt
