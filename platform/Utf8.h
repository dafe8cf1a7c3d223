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

/** Whether the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF. */
bool IsValidUtf8(std::string_view bytes);

/** The byte order of a text in UTF-16. */
enum class EByteOrder
{
    LittleEndian,
    BigEndian,
};

/** UTF-16 text given as its bytes, in UTF-8. Unpaired surrogates and an odd last byte become
 *  U+FFFD, so a broken text never stops the conversion. */
std::string Utf16BytesToUtf8(std::string_view bytes, EByteOrder order);

} // namespace ovt::platform
