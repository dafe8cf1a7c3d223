#pragma once

#include <cstdlib>
#include <memory>

namespace ovt::platform {

/** Owns a reply (or an event or error) of xcb, which must be released with free(). */
template <typename T> using CReply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> CReply<T> TakeReply(T* reply)
{
    return CReply<T>(reply, &std::free);
}

} // namespace ovt::platform
