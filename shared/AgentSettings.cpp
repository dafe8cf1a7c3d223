/*
 * Moves the agent's settings between the fields of the record and the settings store, and builds
 * paths from them. LoadSettings has to run before GetDownloadPath and GetMainDirPath, because the
 * folders these two start from are filled in there; with an empty folder their results are
 * relative to the current one. Load, save, record and delete open a store object of their own
 * under the same key and profile names, so a new key name takes effect from the next call.
 * StopWriting turns SaveSettings and RecordDownload into calls that leave both store and fields
 * alone.
 */
#include "shared/AgentSettings.h"

#include <ctime>

#include "platform/Process.h"
#include "shared/OvtIni.h"
#include "shared/Paths.h"
#include "shared/SettingsNames.h"
#include "shared/SettingsStore.h"

namespace ovt {

void CAgentSettings::LoadSettings()
{
    const CSettingsStore store(m_strRegistryKey, kProfileName);
    // A freshly constructed record supplies the fallbacks, so the defaults stand in the member
    // initialisers alone.
    const CAgentSettings defaults;
    m_strServer = store.ReadString(kServerValue, defaults.m_strServer);
    m_strUser = store.ReadString(kUserValue, defaults.m_strUser);
    m_strPassword = store.ReadProtected(kPassValue, defaults.m_strPassword);
    m_bPassiveFTP = store.ReadNumber(kPassiveFtpValue, defaults.m_bPassiveFTP);
    m_strPathToFile = store.ReadString(kPathToFileValue, defaults.m_strPathToFile);
    m_nUpdateChoice = store.ReadNumber(kUpdateChoiceValue, defaults.m_nUpdateChoice);
    m_nUpdateInterval = store.ReadNumber(kUpdateIntervalValue, defaults.m_nUpdateInterval);
    m_bEnableAutoUpdate = store.ReadNumber(kEnableAutoUpdateValue, defaults.m_bEnableAutoUpdate);
    m_bAskForConfirmation = store.ReadNumber(kAskForConfirmationValue, defaults.m_bAskForConfirmation);
    m_nPollTimer = store.ReadNumber(kPollTimerValue, defaults.m_nPollTimer);
    m_strLastDownloadFile = store.ReadString(kLastDownloadFileValue, defaults.m_strLastDownloadFile);
    m_nLastUpdateTime = store.ReadNumber64(kLastUpdateTimeValue, defaults.m_nLastUpdateTime);
    m_strOrvantaDirectory = ReadOvtIniFolder(kUserPrefsSection, kOrvantaDirectoryKey);
    m_strMainDir = ReadOvtIniFolder(kInstallSection, kMainDirKey);
}

void CAgentSettings::SaveSettings()
{
    if (m_bWritingStopped)
        return;
    CSettingsStore store(m_strRegistryKey, kProfileName);
    store.WriteString(kServerValue, m_strServer);
    store.WriteString(kUserValue, m_strUser);
    store.WriteProtected(kPassValue, m_strPassword);
    store.WriteNumber(kPassiveFtpValue, m_bPassiveFTP);
    store.WriteString(kPathToFileValue, m_strPathToFile);
    store.WriteNumber(kUpdateChoiceValue, m_nUpdateChoice);
    store.WriteNumber(kUpdateIntervalValue, m_nUpdateInterval);
    store.WriteNumber(kEnableAutoUpdateValue, m_bEnableAutoUpdate);
    store.WriteNumber(kAskForConfirmationValue, m_bAskForConfirmation);
    store.WriteNumber(kPollTimerValue, m_nPollTimer);
    store.WriteNumber(kLastUpdateTimeValue, m_nLastUpdateTime);
    // The empty name yields the folder itself with its separator at the end; the launcher reads
    // this value as its m_strInstallDir.
    store.WriteString(kInstallDirValue, GetAgentDirPath(""));
}

bool CAgentSettings::RecordDownload(const std::string& path)
{
    // The settings are being deleted: there is nothing left to record into, on purpose.
    if (m_bWritingStopped)
        return true;
    CSettingsStore store(m_strRegistryKey, kProfileName);
    m_strLastDownloadFile = path;
    store.WriteString(kLastDownloadFileValue, m_strLastDownloadFile);
    m_nLastUpdateTime = std::time(nullptr);
    store.WriteNumber(kLastUpdateTimeValue, m_nLastUpdateTime);
    // The result of Flush alone decides what the caller hears about the two writes.
    return store.Flush();
}

bool CAgentSettings::CanRecordDownload() const
{
    // Once writing is stopped this answers true without opening the store, matching
    // RecordDownload, which then reports success.
    return m_bWritingStopped || CSettingsStore(m_strRegistryKey, kProfileName).CanWrite();
}

void CAgentSettings::DeleteSettings()
{
    // The fields keep their values, so a later SaveSettings would fill the store again unless
    // StopWriting was called.
    CSettingsStore(m_strRegistryKey, kProfileName).DeleteAll();
}

std::string CAgentSettings::GetDownloadPath(const std::string& name) const
{
    return JoinPath(JoinPath(m_strOrvantaDirectory, "OVTHotlist"), name);
}

std::string CAgentSettings::GetMainDirPath(const std::string& name) const
{
    return JoinPath(m_strMainDir, name);
}

std::string CAgentSettings::GetAgentDirPath(const std::string& name) const
{
    // Joining with an empty name adds a separator where one is missing ("/opt/agent" becomes
    // "/opt/agent/"), so name can simply be appended below.
    const std::string folder =
        m_strAgentFolder.empty() ? FolderOf(platform::GetOwnExecutablePath()) : JoinPath(m_strAgentFolder, "");
    return folder.empty() ? std::string() : folder + name;
}

} // namespace ovt
