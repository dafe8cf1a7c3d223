#include "platform/ProgramArguments.h"

#include "platform/win32/WideText.h"
// clang-format off
#include "platform/win32/WinApi.h" // first: the system's other headers need it
#include <shellapi.h>
// clang-format on

namespace ovt::platform {

std::vector<std::string> ProgramArguments(int /*argc*/, char** /*argv*/)
{
    int count = 0;
    wchar_t** const arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments)
        return {};
    std::vector<std::string> utf8;
    for (int i = 1; i < count; ++i)
        utf8.push_back(Narrow(arguments[i]));
    LocalFree(arguments);
    return utf8;
}

} // namespace ovt::platform
