#include "platform/win32/SystemError.h"

#include "platform/Text.h"
#include "platform/win32/WideText.h"
#include "platform/win32/WinApi.h"

namespace ovt::platform {

std::string DescribeSystemError(unsigned long code)
{
    // In the user's own language: the text is for the user (and the log they may send us).
    wchar_t* pText = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&pText), 0, nullptr);
    const std::string whole = length > 0 ? Narrow(std::wstring_view(pText, length)) : std::string();
    LocalFree(pText);
    const std::string text(TrimBlanks(whole));
    return text.empty() ? "system error " + std::to_string(code) : text;
}

std::string LastSystemError(const std::string& what)
{
    const DWORD code = GetLastError();
    return what + ": " + DescribeSystemError(code);
}

} // namespace ovt::platform
