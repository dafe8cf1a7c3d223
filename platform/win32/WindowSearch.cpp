#include "platform/WindowSearch.h"

#include <string_view>
#include <vector>

#include "platform/Text.h"
#include "platform/win32/WideText.h"
#include "platform/win32/WinApi.h"

namespace ovt::platform {

namespace {

struct SSearch
{
    std::string_view prefix;
    std::wstring widePrefix; ///< the prefix as the system's titles are given
    HWND found = nullptr;
};

/** Whether the window's title begins with the prefix; only as much of the title as the prefix is
 *  long is read. A window without a title never matches. */
bool TitleBeginsWith(HWND window, const SSearch& search)
{
    const std::size_t wanted = search.widePrefix.size();
    std::vector<wchar_t> title(wanted + 1);
    const int length = GetWindowTextW(window, title.data(), static_cast<int>(title.size()));
    return length > 0 && static_cast<std::size_t>(length) >= wanted &&
           EqualIgnoringAsciiCase(Narrow(std::wstring_view(title.data(), wanted)), search.prefix);
}

BOOL CALLBACK VisitWindow(HWND window, LPARAM context)
{
    auto* const pSearch = reinterpret_cast<SSearch*>(context);
    if (!TitleBeginsWith(window, *pSearch))
        return TRUE;
    pSearch->found = window;
    return FALSE;
}

} // namespace

bool FindAndActivateWindow(const std::string& titlePrefix)
{
    // The system visits the top-level windows in their order on the screen, topmost first, hidden
    // ones too.
    SSearch search{titlePrefix, Widen(titlePrefix)};
    EnumWindows(&VisitWindow, reinterpret_cast<LPARAM>(&search));
    if (!search.found)
        return false;
    if (IsIconic(search.found))
        ShowWindow(search.found, SW_RESTORE);
    SetForegroundWindow(search.found);
    return true;
}

} // namespace ovt::platform
