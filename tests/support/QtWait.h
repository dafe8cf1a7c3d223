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

/** Handles every event that receiver's queue holds now: a task queued behind them has run. */
inline bool HandleQueuedEvents(QObject& receiver)
{
    bool bReached = false;
    QMetaObject::invokeMethod(
        &receiver, [&bReached] { bReached = true; }, Qt::QueuedConnection);
    return PumpUntil([&bReached] { return bReached; });
}

} // namespace ovt::test
