#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace ovt::platform {

/** Reads the next bytes into buffer: how many it read, 0 at the end, a negative number on an error. */
using ReadSomeBytes = std::function<std::int64_t(char* buffer, std::size_t size)>;

/**
 * Whether text occurs anywhere in the bytes readSome gives, read block by block, so that memory
 * stays the same whatever the size. Reading stops with false once more than nMaxSize bytes came
 * (a file that grows while it is read is not followed beyond its limit). Empty on a read error.
 */
std::optional<bool> StreamContains(const ReadSomeBytes& readSome, std::string_view text, std::uint64_t nMaxSize);

} // namespace ovt::platform
