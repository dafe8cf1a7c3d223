#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovt::test {

/**
 * Collects the Qt log messages of one category while it lives, and still lets them through to
 * the test's output. One capture at a time.
 */
class CLogCapture
{
public:
    explicit CLogCapture(std::string category);
    ~CLogCapture();
    CLogCapture(const CLogCapture&) = delete;
    CLogCapture& operator=(const CLogCapture&) = delete;

    std::vector<std::string> Messages() const;
    /** Whether a message holds text. */
    bool Contains(std::string_view text) const;
};

} // namespace ovt::test
