/*
 * Sends an update request through one event and waits for the answer on another.
 */
#include "shared/UpdateRequest.h"

#include "platform/NamedObjects.h"
#include "shared/ObjectNames.h"

namespace ovt {

EUpdateRequestResult RequestUpdateAndWait(platform::CEvent& autoUpdate)
{
    const auto done = platform::CEvent::Open(kAutoUpdateDoneEvent);
    if (!done)
        return EUpdateRequestResult::NotSent;
    // Reset has to precede Set: the other way round, a quick answer could be erased and the wait
    // would miss it.
    done->Reset();
    autoUpdate.Set();
    return done->WaitUnlessAbandoned() == platform::CEvent::EWaitEnd::Signaled ? EUpdateRequestResult::Answered
                                                                               : EUpdateRequestResult::AgentGone;
}

} // namespace ovt
