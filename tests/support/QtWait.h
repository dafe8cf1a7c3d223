#pragma once

#include <chrono>
#include <functional>

#include <QCoreApplication>

#include "tests/support/Wait.h"

namespace ovt::test {

/** Handles Qt's events until the condition holds or the time-out passes. */
inline bool PumpUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(15))
{
    return WaitUntil(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return condition();
        },
        timeout);
}

} // namespace ovt::test
