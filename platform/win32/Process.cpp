#include "platform/Process.h"

#include "platform/win32/Handle.h"
#include "platform/win32/WideText.h"
// clang-format off
#include "platform/win32/WinApi.h" // first: the system's other headers need it
#include <shellapi.h>
// clang-format on

namespace ovt::platform {

namespace {

/** The longest path GetModuleFileNameW can give, in characters with its terminating null. */
constexpr DWORD kLongestPath = 32768;

/**
 * One argument as the C runtime's command-line reader gives it back: as it is when it has neither
 * blanks nor quotes, else in quotes, where backslashes count only before a quote, so those and the
 * ones before the closing quote are doubled and a quote of the argument is escaped.
 */
std::string QuoteArgument(const std::string& argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        quoted += c;
        backslashes = 0;
    }
    quoted.append(2 * backslashes, '\\');
    quoted += '"';
    return quoted;
}

/** The quoted path (the reader takes the program's name up to the next quote, backslashes and
 *  all: no path holds a quote), then each argument after a blank. */
std::string CommandLine(const std::string& path, const std::vector<std::string>& arguments)
{
    std::string commandLine = "\"" + path + "\"";
    for (const std::string& argument : arguments)
        commandLine += " " + QuoteArgument(argument);
    return commandLine;
}

/** Starts the program without passing it any of our handles; the caller's environment and
 *  folder. Empty when it could not be started. */
std::optional<PROCESS_INFORMATION> Spawn(const std::string& path, const std::vector<std::string>& arguments)
{
    std::wstring commandLine = Widen(CommandLine(path, arguments));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The system may write into the command line, so it gets a buffer of ours.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return std::nullopt;
    return info;
}

/** Handles every message waiting for the calling thread; a request to quit is kept in quit. */
void DispatchWaitingMessages(std::optional<WPARAM>& quit)
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            quit = message.wParam;
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

/** Waits until the process has ended while the calling thread's windows get their messages, sent
 *  and posted alike. A request to quit that arrives meanwhile is posted again after the wait, for
 *  the thread's own message loop. */
void WaitDispatchingMessages(HANDLE process)
{
    std::optional<WPARAM> quit;
    DWORD result = 0;
    // MWMO_INPUTAVAILABLE: a message that was already waiting counts too, not only a new one.
    while ((result = MsgWaitForMultipleObjectsEx(1, &process, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE)) ==
           WAIT_OBJECT_0 + 1)
        DispatchWaitingMessages(quit);
    // Should the wait with messages fail, the end is still awaited, only without them.
    if (result != WAIT_OBJECT_0)
        WaitForSingleObject(process, INFINITE);
    if (quit)
        PostQuitMessage(static_cast<int>(*quit));
}

} // namespace

bool StartProgram(const std::string& path, ProcessId* pPid)
{
    return StartProgramWithArguments(path, {}, pPid);
}

bool StartProgramWithArguments(const std::string& path, const std::vector<std::string>& arguments, ProcessId* pPid)
{
    const std::optional<PROCESS_INFORMATION> info = Spawn(path, arguments);
    if (!info)
        return false;
    // Nobody waits for the child: its handles go at once, so nothing of it stays behind here.
    CloseHandle(info->hThread);
    CloseHandle(info->hProcess);
    if (pPid)
        *pPid = info->dwProcessId;
    return true;
}

std::optional<SProgramEnd> RunProgramAndWait(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    const std::wstring file = Widen(path);
    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof execute;
    // The process handle to wait on; the start finished when the call returns; failures as errors,
    // not as boxes; and the file's class given, so that it runs as a program whatever its name.
    execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_CLASSNAME;
    execute.lpClass = L"exefile";
    execute.lpVerb = L"open";
    execute.lpFile = file.c_str();
    execute.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&execute) || !execute.hProcess)
        return std::nullopt;
    const CHandle process(execute.hProcess);
    WaitDispatchingMessages(process.Get());
    DWORD code = 0;
    if (!GetExitCodeProcess(process.Get(), &code))
        return std::nullopt;
    return SProgramEnd{code, 0};
}

std::string GetOwnExecutablePath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        // A path that filled the buffer may have been cut: only a shorter one is known to be whole.
        if (length < path.size()) {
            path.resize(length);
            return Narrow(path);
        }
        if (path.size() >= kLongestPath)
            return {};
        path.resize(path.size() * 2);
    }
}

} // namespace ovt::platform
