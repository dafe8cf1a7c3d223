// Holds named events and mutexes on command, so that tests can put them into a second process.
// Reads one command a line on stdin and answers each with one line on stdout:
//
//   create-event NAME | open-event NAME    ok | fail <reason>   (replaces a handle of that name)
//   set NAME | reset NAME | close NAME     ok | fail <reason>   (close: event or mutex handle)
//   is-set NAME | holders NAME             1 | 0
//   wait NAME MS                           signaled | timeout
//   wait-any MS NAME...                    the index WaitForAny returns (MS < 0: a past deadline)
//   lock NAME | unlock NAME                ok | busy | fail <reason>
//   pid                                    the process id
//   exit                                   ends without an answer

#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/NamedObjects.h"

namespace {

using ovt::platform::CEvent;
using ovt::platform::CMutex;

class CHelper
{
public:
    /** @return the answer to one command, or empty for "exit". */
    std::optional<std::string> Handle(const std::string& line);

private:
    std::string OpenEvent(const std::string& name, bool bCreate);
    std::string HandleEvent(const std::string& command, CEvent& event, std::istringstream& args);
    std::string WaitForAny(std::istringstream& args, const std::string& milliseconds);
    std::string Lock(const std::string& name);

    std::map<std::string, std::unique_ptr<CEvent>> m_events;
    std::map<std::string, std::unique_ptr<CMutex>> m_mutexes;
};

std::optional<std::string> CHelper::Handle(const std::string& line)
{
    std::istringstream args(line);
    std::string command, name;
    args >> command >> name;
    if (command == "exit")
        return std::nullopt;
    if (command == "pid")
        return std::to_string(getpid());
    if (command == "create-event" || command == "open-event")
        return OpenEvent(name, command == "create-event");
    if (command == "wait-any")
        return WaitForAny(args, name);
    if (command == "lock")
        return Lock(name);
    if (command == "unlock" && m_mutexes.contains(name)) {
        m_mutexes[name]->Unlock();
        return "ok";
    }
    if (command == "close" && (m_events.erase(name) + m_mutexes.erase(name)) > 0)
        return "ok";

    const auto found = m_events.find(name);
    if (found == m_events.end())
        return "fail no handle " + name + " for " + command;
    return HandleEvent(command, *found->second, args);
}

std::string CHelper::HandleEvent(const std::string& command, CEvent& event, std::istringstream& args)
{
    if (command == "set") {
        event.Set();
        return "ok";
    }
    if (command == "reset") {
        event.Reset();
        return "ok";
    }
    if (command == "is-set")
        return event.IsSignaled() ? "1" : "0";
    if (command == "holders")
        return event.HasOtherHolders() ? "1" : "0";
    if (int ms = 0; command == "wait" && args >> ms)
        return event.Wait(std::chrono::milliseconds(ms)) ? "signaled" : "timeout";
    return "fail unknown command " + command;
}

std::string CHelper::OpenEvent(const std::string& name, bool bCreate)
{
    std::string error;
    auto event = bCreate ? CEvent::Create(name, &error) : CEvent::Open(name, &error);
    if (!event)
        return "fail " + error;
    m_events[name] = std::move(event);
    return "ok";
}

std::string CHelper::WaitForAny(std::istringstream& args, const std::string& milliseconds)
{
    std::vector<const CEvent*> events;
    for (std::string name; args >> name;) {
        const auto found = m_events.find(name);
        events.push_back(found == m_events.end() ? nullptr : found->second.get());
    }
    const auto deadline = std::chrono::system_clock::now() + std::chrono::milliseconds(std::stoi(milliseconds));
    return std::to_string(ovt::platform::WaitForAny(events, deadline));
}

std::string CHelper::Lock(const std::string& name)
{
    if (!m_mutexes.contains(name)) {
        std::string error;
        auto mutex = CMutex::Create(name, &error);
        if (!mutex)
            return "fail " + error;
        m_mutexes[name] = std::move(mutex);
    }
    return m_mutexes[name]->TryLock() ? "ok" : "busy";
}

} // namespace

int main()
{
    CHelper helper;
    for (std::string line; std::getline(std::cin, line);) {
        const std::optional<std::string> answer = helper.Handle(line);
        if (!answer)
            break;
        std::cout << *answer << std::endl;
    }
    return 0;
}
