#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovt::test {

/**
 * Collects the lines of one category that the programs' log facade (platform/Log.h) writes while
 * the object lives, on both systems, and still hands them on to the sink set before, if any (Linux
 * tests set one that writes to Qt's log). One capture at a time.
 */
class CLogSinkCapture
{
public:
    explicit CLogSinkCapture(std::string category);
    ~CLogSinkCapture();
    CLogSinkCapture(const CLogSinkCapture&) = delete;
    CLogSinkCapture& operator=(const CLogSinkCapture&) = delete;

    std::vector<std::string> Messages() const;
    /** Whether a line holds text. */
    bool Contains(std::string_view text) const;
};

} // namespace ovt::test
