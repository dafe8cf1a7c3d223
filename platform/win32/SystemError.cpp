#include "platform/win32/SystemError.h"

#include "platform/Text.h"
#include "platform/win32/WinApi.h"

namespace ovt::platform {

std::string DescribeSystemError(unsigned long code)
{
    char* pText = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<char*>(&pText), 0, nullptr);
    std::string text = length > 0 ? std::string(TrimBlanks(std::string_view(pText, length))) : std::string();
    LocalFree(pText);
    return text.empty() ? "system error " + std::to_string(code) : text;
}

std::string LastSystemError(const std::string& what)
{
    const DWORD code = GetLastError();
    return what + ": " + DescribeSystemError(code);
}

} // namespace ovt::platform
