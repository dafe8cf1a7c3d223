#pragma once

#include <utility>

namespace ovt::platform {

/** Hands value on through pOut when the caller asked for it, and returns false, so that a failing
 *  call ends in one line: `return Fail(pError, "cannot open " + path);`. */
template <typename T, typename U> bool Fail(T* pOut, U&& value)
{
    if (pOut)
        *pOut = std::forward<U>(value);
    return false;
}

} // namespace ovt::platform
