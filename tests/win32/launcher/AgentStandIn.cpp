// Stands in for the agent in the launcher's tests: it creates the agent's events, waits for the
// launcher's request and answers it once the test allows, noting each step in a log.
//
//   OVT_AGENT_LOG   the log: "request" when the request came, "answer" just before the answer
//
// The test's event "OVTTestAgentMayAnswer" (made by the test before the launcher starts) lets the
// stand-in answer; signalled before any request came, it ends the stand-in without an answer.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/NamedObjects.h"
#include "shared/ObjectNames.h"

namespace {

using ovt::platform::CEvent;

constexpr const char* kMayAnswerEvent = "OVTTestAgentMayAnswer";
// Bounds every wait, so that a stand-in whose test has gone never stays behind.
constexpr auto kLongestWait = std::chrono::seconds(60);

void Note(const std::string& line)
{
    if (const char* path = std::getenv("OVT_AGENT_LOG"))
        std::ofstream(path, std::ios::app | std::ios::binary) << line << "\n" << std::flush;
}

} // namespace

int main()
{
    const auto mayAnswer = CEvent::Open(kMayAnswerEvent);
    const auto autoUpdate = CEvent::Create(ovt::kAutoUpdateEvent);
    const auto done = CEvent::Create(ovt::kAutoUpdateDoneEvent);
    if (!mayAnswer || !autoUpdate || !done)
        return 1;
    const CEvent* const waits[] = {autoUpdate.get(), mayAnswer.get()};
    const auto deadline = std::chrono::system_clock::now() + kLongestWait;
    if (ovt::platform::WaitForAny(waits, deadline) != 0)
        return 0;
    autoUpdate->Reset();
    Note("request");
    if (!mayAnswer->Wait(kLongestWait))
        return 1;
    Note("answer");
    done->Set();
    return 0;
}
