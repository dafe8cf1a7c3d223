#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ovt::platform {

/**
 * The text cut to at most maxBytes bytes. Only a UTF-8 character that the cut splits is dropped,
 * whole: every byte before it stays, and bytes that are not UTF-8 at all are kept as they are.
 */
std::string CutUtf8(std::string_view text, std::size_t maxBytes);

} // namespace ovt::platform
