/*
 * Fills place holders in one pass; inserted arguments are not scanned again.
 */
#include "agent/update/UserText.h"

namespace ovt {

std::string SUserText::English() const
{
    std::string text;
    for (const char* p = source; *p; ++p) {
        // At the last character p[1] is the terminating zero, so no place holder matches.
        const std::size_t nIndex = p[1] >= '1' && p[1] <= '9' ? static_cast<std::size_t>(p[1] - '1') : arguments.size();
        if (*p == '%' && nIndex < arguments.size()) {
            text += arguments[nIndex];
            ++p;
        } else {
            text += *p;
        }
    }
    return text;
}

} // namespace ovt
