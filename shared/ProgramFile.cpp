#include "shared/ProgramFile.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "platform/FileOps.h"
#include "shared/LauncherMark.h"

namespace ovt {

namespace {

// A launcher is a small program; a larger file is a browser and is not read through.
constexpr std::uint64_t kMaxLauncherSize = std::uint64_t{64} << 20;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

/** The number at the start of text, which it consumes; empty without a digit or beyond 32 bits. */
std::optional<std::uint32_t> ConsumeNumber(std::string_view& text)
{
    std::uint64_t number = 0;
    std::size_t length = 0;
    for (; length < text.size() && IsDigit(text[length]); ++length) {
        number = number * 10 + static_cast<std::uint64_t>(text[length] - '0');
        if (number > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
    }
    if (length == 0)
        return std::nullopt;
    text.remove_prefix(length);
    return static_cast<std::uint32_t>(number);
}

/** The version at the start of text: numbers joined by dots, ending at anything else. */
LauncherVersion ParseVersion(std::string_view text)
{
    LauncherVersion version;
    while (const std::optional<std::uint32_t> number = ConsumeNumber(text)) {
        version.push_back(*number);
        if (text.size() < 2 || text.front() != '.' || !IsDigit(text[1]))
            break;
        text.remove_prefix(1);
    }
    return version;
}

} // namespace

LauncherVersion FindLauncherVersion(std::string_view content)
{
    const std::string_view mark = LauncherMark();
    LauncherVersion highest;
    for (std::size_t at = content.find(mark); at != std::string_view::npos; at = content.find(mark, at + 1)) {
        const std::string_view rest = content.substr(at + mark.size());
        if (!rest.empty() && rest.front() == ' ')
            highest = std::max(highest, ParseVersion(rest.substr(1)));
    }
    return highest;
}

SProgramFile ExamineProgram(const std::string& path)
{
    const std::optional<bool> bMarked = platform::FileContains(path, LauncherMark(), kMaxLauncherSize);
    if (!bMarked)
        return {};
    if (!*bMarked)
        return {EProgramKind::Browser, {}};
    // A launcher is read once more, whole, for the version after its mark.
    const std::optional<std::string> content = platform::ReadFileContent(path, kMaxLauncherSize);
    return {EProgramKind::Launcher, content ? FindLauncherVersion(*content) : LauncherVersion{}};
}

} // namespace ovt
