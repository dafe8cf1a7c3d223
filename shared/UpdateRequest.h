#pragma once

namespace ovt {

namespace platform {
class CEvent;
}

/** How a launcher's update request ended. */
enum class EUpdateRequestResult
{
    NotSent,   ///< the agent's "OVTAutoUpdateDone" could not be opened: no request was made
    Answered,  ///< the agent dealt with the request
    AgentGone, ///< the agent ended without answering (it crashed or was killed)
};

/**
 * The launcher's side of an update request to a running agent, whose "OVTAutoUpdate" is open:
 * open "OVTAutoUpdateDone", reset it (so an answer left over from an earlier run cannot release
 * this request early), signal the request, and wait without a time limit until the agent answers
 * or has ended; then close the handle.
 */
EUpdateRequestResult RequestUpdateAndWait(platform::CEvent& autoUpdate);

} // namespace ovt
