/*
 * Fixed names under which settings are stored and looked up, kept in one place so that a writer
 * and a reader cannot drift apart. Changing a string makes a value already stored under the old
 * one read as missing.
 */
#pragma once

namespace ovt {

// Value names of the settings store, shared by both programs.
inline constexpr const char* kProfileName = "OVTHotlist";
// The store adds the group itself: in a settings file this name is looked up as "Params/Server".
inline constexpr const char* kServerValue = "Server";
inline constexpr const char* kUserValue = "User";
inline constexpr const char* kPassValue = "Pass";
inline constexpr const char* kPassiveFtpValue = "PassiveFTP";
inline constexpr const char* kPathToFileValue = "PathToFile";
inline constexpr const char* kUpdateChoiceValue = "UpdateChoice";
inline constexpr const char* kUpdateIntervalValue = "UpdateInterval";
inline constexpr const char* kEnableAutoUpdateValue = "EnableAutoUpdate";
inline constexpr const char* kAskForConfirmationValue = "AskForConfirmation";
inline constexpr const char* kPollTimerValue = "PollTimer";
inline constexpr const char* kLastDownloadFileValue = "LastDownloadFile";
inline constexpr const char* kLastUpdateTimeValue = "LastUpdateTime";
inline constexpr const char* kInstallDirValue = "InstallDir";

} // namespace ovt
