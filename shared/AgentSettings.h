#pragma once

#include <cstdint>
#include <string>

namespace ovt {

/** The host the agent asks for updates until the user's settings name another. */
inline constexpr const char* kDefaultUpdateServer = "ftp.orvanta.com";

/**
 * The agent's settings record and the path operations built on it. The agent owns the settings:
 * it loads them at every start and writes them straight back, so after its first start every value
 * but LastDownloadFile exists in the store. The browser's two ovt.ini values are read with the
 * record and never written.
 */
class CAgentSettings
{
public:
    // The record, in the order of the store.
    std::string m_strServer = kDefaultUpdateServer;
    std::string m_strUser;
    std::string m_strPassword; ///< clear text in memory only; stored protected
    std::int32_t m_bPassiveFTP = 0;
    std::string m_strPathToFile = "/update/";
    std::int32_t m_nUpdateChoice = 0; ///< 0 every browser start, 1 every m_nUpdateInterval days
    std::int32_t m_nUpdateInterval = 7;
    std::int32_t m_bEnableAutoUpdate = 1;
    std::int32_t m_bAskForConfirmation = 1;
    std::int32_t m_nPollTimer = 1000;
    std::string m_strLastDownloadFile;  ///< empty: no update installed yet
    std::int64_t m_nLastUpdateTime = 0; ///< seconds since 1970 UTC; 0: never
    std::string m_strOrvantaDirectory;  ///< ovt.ini: the browser's user folder
    std::string m_strMainDir;           ///< ovt.ini: the browser's program folder

    /** Sets the store's key name; the profile name is the agent's title, "OVTHotlist". */
    void SetRegistryKey(const std::string& keyName) { m_strRegistryKey = keyName; }

    /** Reads every value with the agent's default, then MAINDIR and ORVANTA DIRECTORY. */
    void LoadSettings();
    /** Writes every value but LastDownloadFile, then InstallDir, the agent's own folder. */
    void SaveSettings();
    /** Remembers an installed update: its local path as LastDownloadFile and now as LastUpdateTime.
     *  The record in memory changes in any case; false when it could not be stored. */
    bool RecordDownload(const std::string& path);
    /** Whether an installed update could be recorded now; the cause is logged (once) when not.
     *  Asked at the start and before an update is run: an update installed but not recorded would
     *  be installed again at every start. */
    bool CanRecordDownload() const;
    /** Deletes the whole store. */
    void DeleteSettings();
    /** From now on SaveSettings and RecordDownload write nothing: an uninstall has deleted the
     *  store, and a running agent must not make it again. */
    void StopWriting() { m_bWritingStopped = true; }

    /** The download folder OVTHotlist in the browser's user folder, joined with name. */
    std::string GetDownloadPath(const std::string& name) const;
    /** The browser's program folder joined with name. */
    std::string GetMainDirPath(const std::string& name) const;
    /** The agent's own folder (ending in '/') followed by name; empty when it cannot be found. */
    std::string GetAgentDirPath(const std::string& name) const;

    /** Looks the agent's own files up in folder instead of the running program's folder (for a
     *  program that hosts the agent's parts, such as a test). */
    void SetAgentFolder(const std::string& folder) { m_strAgentFolder = folder; }

private:
    std::string m_strRegistryKey = "Orvanta";
    std::string m_strAgentFolder;
    bool m_bWritingStopped = false;
};

} // namespace ovt
