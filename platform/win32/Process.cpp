#include "platform/Process.h"

#include <optional>

#include "platform/win32/Handle.h"
#include "platform/win32/WinApi.h"

namespace ovt::platform {

namespace {

/** The longest path GetModuleFileNameA can give, in bytes with its terminating null. */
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
    std::string commandLine = CommandLine(path, arguments);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The system may write into the command line, so it gets a buffer of ours.
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return std::nullopt;
    return info;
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

bool RunProgramAndWait(const std::string& path)
{
    const std::optional<PROCESS_INFORMATION> info = Spawn(path, {});
    if (!info)
        return false;
    CloseHandle(info->hThread);
    const CHandle process(info->hProcess);
    WaitForSingleObject(process.Get(), INFINITE);
    return true;
}

std::string GetOwnExecutablePath()
{
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        // A path that filled the buffer may have been cut: only a shorter one is known to be whole.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        if (path.size() >= kLongestPath)
            return {};
        path.resize(path.size() * 2);
    }
}

} // namespace ovt::platform
