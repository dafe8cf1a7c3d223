#include "shared/LauncherSettings.h"

#include "shared/LauncherMark.h"
#include "shared/OvtIni.h"
#include "shared/SettingsNames.h"
#include "shared/SettingsStore.h"

namespace ovt {

namespace {

// Every launcher reads its settings through this class, so the mark is linked into every launcher
// program; kept although nothing reads it in the program.
[[gnu::used]] constexpr const char* kCarriedLauncherMark = kLauncherMark;

} // namespace

void CLauncherSettings::SetRegistryProfile(const std::string& keyName, const std::string& profileName)
{
    m_strRegistryKey = keyName;
    m_strProfileName = profileName;
}

void CLauncherSettings::ReadSettings()
{
    // The agent reports values it cannot read; the launcher, at every browser start, stays quiet.
    const CSettingsStore store(m_strRegistryKey, m_strProfileName, CSettingsStore::EUnreadable::Quiet);
    const CLauncherSettings defaults;
    m_nUpdateChoice = store.ReadNumber(kUpdateChoiceValue, defaults.m_nUpdateChoice);
    m_nUpdateInterval = store.ReadNumber(kUpdateIntervalValue, defaults.m_nUpdateInterval);
    m_bEnableAutoUpdate = store.ReadNumber(kEnableAutoUpdateValue, defaults.m_bEnableAutoUpdate);
    m_bAskForConfirmation = store.ReadNumber(kAskForConfirmationValue, defaults.m_bAskForConfirmation);
    m_strLastDownloadFile = store.ReadString(kLastDownloadFileValue, defaults.m_strLastDownloadFile);
    m_nLastUpdateTime = store.ReadNumber64(kLastUpdateTimeValue, defaults.m_nLastUpdateTime);
    m_strInstallDir = store.ReadString(kInstallDirValue, defaults.m_strInstallDir);
    m_strMainDir = ReadOvtIniFolder(kInstallSection, kMainDirKey);
}

} // namespace ovt
