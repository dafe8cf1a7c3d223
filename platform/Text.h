#pragma once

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

} // namespace ovt::platform
