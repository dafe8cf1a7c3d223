// An installer for the Windows tests of the wait for a program: as many installers do, it tells
// every top-level window that a setting changed (a message to HWND_BROADCAST, which waits for the
// windows' answers), then sends a message to the test's window (class OvtTestWindow, titled as
// OVT_PING_WINDOW says) and writes into the file OVT_PING_RESULT whether the window answered:
// "answered", else "unanswered" and the error. A window whose thread handles no messages while it
// waits for this program does not answer within the time allowed.
#include <cstdio>
#include <cstdlib>

#include <windows.h>

namespace {

// As long as installers commonly give the windows to answer a changed setting.
constexpr UINT kBroadcastPatienceMs = 5000;
// Ample for a window whose thread handles its messages, on a loaded machine too.
constexpr UINT kAnswerPatienceMs = 20000;

} // namespace

int main()
{
    const wchar_t* title = _wgetenv(L"OVT_PING_WINDOW");
    const wchar_t* resultFile = _wgetenv(L"OVT_PING_RESULT");
    if (!title || !resultFile)
        return 2;
    DWORD_PTR reply = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"), SMTO_ABORTIFHUNG,
                        kBroadcastPatienceMs, &reply);
    const HWND window = FindWindowW(L"OvtTestWindow", title);
    const bool bAnswered = window && SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, kAnswerPatienceMs, &reply);
    const DWORD error = GetLastError();
    std::FILE* result = _wfopen(resultFile, L"wb");
    if (!result)
        return 1;
    if (bAnswered)
        std::fprintf(result, "answered\n");
    else
        std::fprintf(result, "unanswered (window %s, error %lu)\n", window ? "found" : "missing", error);
    return std::fclose(result) == 0 ? 0 : 1;
}
