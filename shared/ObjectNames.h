#pragma once

namespace ovt {

// Names of the events and mutexes through which the agent and the launcher meet.
inline constexpr const char* kAutoUpdateEvent = "OVTAutoUpdate";         ///< launcher asks for an update
inline constexpr const char* kAutoUpdateDoneEvent = "OVTAutoUpdateDone"; ///< agent: the request is dealt with
inline constexpr const char* kUpdateRunningEvent = "OVTUpdateRunning";   ///< agent: an update run is in progress
inline constexpr const char* kShutdownEvent = "OVTShutdown";             ///< uninstalling agent: running agent, end
inline constexpr const char* kAgentRunOnceMutex = "OVTRunOnce";          ///< one agent per user
inline constexpr const char* kLauncherRunOnceMutex = "OVTXRunOnce";      ///< one launcher at a time

} // namespace ovt
