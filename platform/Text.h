#pragma once

#include <algorithm>
#include <string_view>

namespace ovt::platform {

/** The text without the blanks (spaces, tabs, line ends) around it. */
inline std::string_view TrimBlanks(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

/** The byte with ASCII capitals made small; every other byte as it is. */
constexpr char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

/** Whether two texts are the same bytes but for the letter case of ASCII letters. Other bytes
 *  (any encoding, invalid UTF-8 too) must match exactly. */
inline bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

} // namespace ovt::platform
