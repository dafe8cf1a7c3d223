/*
 * Shortens UTF-8 text to a byte limit, tests bytes for well-formed UTF-8 and turns UTF-16 bytes
 * into UTF-8. The cut and the test both take a character's length from its lead byte, but only the
 * test also holds the second byte to its narrower range. The conversion joins surrogate pairs and
 * puts U+FFFD in place of a surrogate without a partner. No state is kept between calls.
 */
#include "platform/Utf8.h"

#include <algorithm>
#include <utility>

namespace ovt::platform {

namespace {

// The length of the UTF-8 character that starts with this byte; 0 for a byte that starts none.
std::size_t Utf8SequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

bool IsUtf8Continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

/** The range the byte after a lead byte must lie in: narrower than a continuation's after the lead
 *  bytes whose characters could otherwise be overlong, surrogates or past U+10FFFF. */
std::pair<unsigned char, unsigned char> SecondByteRange(unsigned char lead)
{
    switch (lead) {
    // E0 A0 80 is U+0800, the first character that needs three bytes; a smaller second byte would
    // be overlong.
    case 0xE0:
        return {0xA0, 0xBF};
    case 0xED:
        return {0x80, 0x9F};
    case 0xF0:
        return {0x90, 0xBF};
    case 0xF4:
        return {0x80, 0x8F};
    default:
        return {0x80, 0xBF};
    }
}

constexpr char32_t kReplacementCharacter = 0xFFFD;

// The character must be no surrogate and at most U+10FFFF, as nothing is checked here. U+20AC
// gives E2 82 AC.
void AppendUtf8(std::string& text, char32_t character)
{
    const auto byte = [](char32_t value) { return static_cast<char>(value); };
    if (character < 0x80) {
        text += byte(character);
    } else if (character < 0x800) {
        text += byte(0xC0 | (character >> 6));
        text += byte(0x80 | (character & 0x3F));
    } else if (character < 0x10000) {
        text += byte(0xE0 | (character >> 12));
        text += byte(0x80 | ((character >> 6) & 0x3F));
        text += byte(0x80 | (character & 0x3F));
    } else {
        text += byte(0xF0 | (character >> 18));
        text += byte(0x80 | ((character >> 12) & 0x3F));
        text += byte(0x80 | ((character >> 6) & 0x3F));
        text += byte(0x80 | (character & 0x3F));
    }
}

bool IsHighSurrogate(char32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

std::string CutUtf8(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return std::string(text);
    // The last lead byte before the cut, at most three continuation bytes back.
    std::size_t start = maxBytes;
    while (start > 0 && maxBytes - start < 3 && IsUtf8Continuation(text[start - 1]))
        --start;
    if (start == 0)
        return std::string(text.substr(0, maxBytes));
    const std::size_t lead = start - 1;
    const std::size_t length = Utf8SequenceLength(static_cast<unsigned char>(text[lead]));
    // Only a lead byte with all its continuation bytes present counts as split; stray or broken
    // bytes are cut at exactly maxBytes. With 61 E2 82 AC and a limit of 3, lead is 1 and length 3
    // exceeds the 2 bytes left, so only 61 remains. The first test also stops a length of 0 before
    // length - 1 could wrap.
    const bool bSplit = length > maxBytes - lead && lead + length <= text.size() &&
                        std::ranges::all_of(text.substr(lead + 1, length - 1), IsUtf8Continuation);
    return std::string(text.substr(0, bSplit ? lead : maxBytes));
}

bool IsValidUtf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = Utf8SequenceLength(lead);
        // Tested before the later bytes are read, so a character that breaks off at the end fails
        // without a read past it.
        if (length == 0 || length > bytes.size() - i)
            return false;
        if (length > 1) {
            const auto [low, high] = SecondByteRange(lead);
            const auto second = static_cast<unsigned char>(bytes[i + 1]);
            if (second < low || second > high ||
                !std::ranges::all_of(bytes.substr(i + 2, length - 2), IsUtf8Continuation))
                return false;
        }
        i += length;
    }
    return true;
}

std::string Utf16BytesToUtf8(std::string_view bytes, EByteOrder order)
{
    const std::size_t high = order == EByteOrder::BigEndian ? 0 : 1;
    const auto unitAt = [&](std::size_t index) {
        return static_cast<char32_t>(static_cast<unsigned char>(bytes[2 * index + high]) << 8 |
                                     static_cast<unsigned char>(bytes[2 * index + 1 - high]));
    };
    const std::size_t units = bytes.size() / 2;
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t unit = unitAt(i);
        if (IsHighSurrogate(unit) && i + 1 < units && IsLowSurrogate(unitAt(i + 1))) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The ++i consumes the low
            // surrogate, which would otherwise come up again as unpaired.
            AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (unitAt(++i) - 0xDC00));
            continue;
        }
        const bool bUnpaired = IsHighSurrogate(unit) || IsLowSurrogate(unit);
        AppendUtf8(text, bUnpaired ? kReplacementCharacter : unit);
    }
    // A last odd byte is half a unit and becomes one U+FFFD.
    if (bytes.size() % 2 != 0)
        AppendUtf8(text, kReplacementCharacter);
    return text;
}

} // namespace ovt::platform
