#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace ovt::test {

/** Checks the condition until it holds or the time-out passes; for tests that watch another
 *  process from outside, where nothing can be waited on directly. */
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(15))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace ovt::test
