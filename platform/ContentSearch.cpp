#include "platform/ContentSearch.h"

#include <algorithm>
#include <string>
#include <vector>

namespace ovt::platform {

namespace {

/** Fills the buffer as far as the source has bytes; how many it got, or -1 on an error. */
std::int64_t ReadFull(const ReadSomeBytes& readSome, char* buffer, std::size_t size)
{
    std::size_t filled = 0;
    while (filled < size) {
        const std::int64_t got = readSome(buffer + filled, size - filled);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(filled);
}

} // namespace

std::optional<bool> StreamContains(const ReadSomeBytes& readSome, std::string_view text, std::uint64_t nMaxSize)
{
    // Blocks overlap by the text's length less one, so a text across two blocks is found too.
    const std::size_t overlap = text.empty() ? 0 : text.size() - 1;
    std::vector<char> buffer(std::max<std::size_t>(64 * 1024, 2 * text.size()));
    std::size_t kept = 0;
    std::uint64_t total = 0;
    for (;;) {
        const std::int64_t got = ReadFull(readSome, buffer.data() + kept, buffer.size() - kept);
        if (got < 0)
            return std::nullopt;
        const std::size_t filled = kept + static_cast<std::size_t>(got);
        if (std::string_view(buffer.data(), filled).find(text) != std::string_view::npos)
            return true;
        total += static_cast<std::uint64_t>(got);
        if (got == 0 || total > nMaxSize)
            return false;
        kept = std::min(overlap, filled);
        std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(filled - kept),
                  buffer.begin() + static_cast<std::ptrdiff_t>(filled), buffer.begin());
    }
}

} // namespace ovt::platform
