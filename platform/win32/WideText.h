#pragma once

#include <string>
#include <string_view>

namespace ovt::platform {

/**
 * The programs keep every text in UTF-8; the system's wide functions take UTF-16. These two convert
 * at that boundary. Bytes that are not UTF-8 become U+FFFD, as do unpaired UTF-16 surrogates, so a
 * broken text never stops a conversion.
 */
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

/** Text in the given code page of the system (CP_UTF8, CP_ACP, 1252, ...) in UTF-16, and back;
 *  a character the code page lacks becomes its default character. */
std::wstring WidenCodePage(std::string_view text, unsigned int codePage);
std::string NarrowCodePage(std::wstring_view text, unsigned int codePage);

} // namespace ovt::platform
