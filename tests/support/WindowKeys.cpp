/*
 * Finds a window by its exact title with xdotool, focuses it and presses a key, and repeats this
 * until that window is no longer shown. Every step is an xdotool process of its own, run by
 * RunXdotool with a time-out, so a hanging tool cannot block a test for good.
 */
#include "tests/support/WindowKeys.h"

#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Wait.h"

namespace ovt::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kToolTimeout = std::chrono::seconds(10);

/** The title as an extended regular expression that matches it and nothing else. */
std::string ExactTitlePattern(const std::string& title)
{
    std::string pattern = "^";
    for (const char c : title) {
        // These characters have a meaning in a pattern, so each gets a backslash: the title "Save
        // (1)?" becomes "^Save \(1\)\?$".
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

/** Runs xdotool and returns the lines it printed, or nothing when it failed or hung. */
std::optional<std::vector<std::string>> RunXdotool(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    CChildProcess tool;
    if (!tool.Start(argv, "/dev/null"))
        return std::nullopt;
    std::vector<std::string> lines;
    // The output is read before the wait, since a tool that filled the pipe would block and never
    // end.
    while (const auto line = tool.ReadLine(kToolTimeout))
        lines.push_back(*line);
    const std::optional<int> status = tool.Wait(kToolTimeout);
    if (!status)
        return std::nullopt;
    return lines;
}

/** The shown top-level windows with exactly this title. */
std::vector<std::string> ShownWindows(const std::string& title)
{
    return RunXdotool({"search", "--onlyvisible", "--name", ExactTitlePattern(title)})
        .value_or(std::vector<std::string>{});
}

bool Fail(std::string* pError, const std::string& text)
{
    if (pError)
        *pError = text;
    return false;
}

} // namespace

bool PressKeyInWindow(const std::string& title, const std::string& key, std::chrono::milliseconds timeout,
                      std::string* pError)
{
    const auto deadline = Clock::now() + timeout;
    bool bSeen = false;
    while (Clock::now() < deadline) {
        const std::vector<std::string> windows = ShownWindows(title);
        if (windows.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        bSeen = true;
        // With several windows of that title, only the first one found is handled in this round.
        const std::string& window = windows.front();
        // The result is not looked at: whether the key worked shows in the window going away.
        RunXdotool({"windowfocus", "--sync", window, "key", "--clearmodifiers", key});
        // Compares window ids, so another window with the same title does not count as this one
        // staying.
        const auto gone = [&] {
            for (const std::string& shown : ShownWindows(title))
                if (shown == window)
                    return false;
            return true;
        };
        // A key can get lost while a window is still setting itself up, so after two seconds the
        // outer loop searches and presses again.
        if (WaitUntil(gone, std::chrono::seconds(2)))
            return true;
    }
    return Fail(pError,
                bSeen ? "the window \"" + title + "\" stayed after " + key : "no window \"" + title + "\" showed up");
}

} // namespace ovt::test
