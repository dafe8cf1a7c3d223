#include "platform/Utf8.h"

#include <algorithm>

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
    const bool bSplit = length > maxBytes - lead && lead + length <= text.size() &&
                        std::ranges::all_of(text.substr(lead + 1, length - 1), IsUtf8Continuation);
    return std::string(text.substr(0, bSplit ? lead : maxBytes));
}

} // namespace ovt::platform
