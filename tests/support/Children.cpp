/*
 * Finds, waits for and kills child processes by reading /proc and calling waitpid. Descendants
 * whose starter has ended show up here only after BecomeSubreaper has succeeded, because the
 * search keeps just the processes whose parent is this one. Reaping uses up a child's status, so a
 * pid can be waited for successfully only once.
 */
#include "tests/support/Children.h"

#include <csignal>
#include <filesystem>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/Sandbox.h"

namespace fs = std::filesystem;

namespace ovt::test {

bool BecomeSubreaper()
{
    return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

std::vector<SChildInfo> ChildrenNamed(const std::set<std::string>& names)
{
    std::vector<SChildInfo> children;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // "pid (command name) state parent ...": the name may hold blanks and parentheses.
        const std::string stat = CSandbox::ReadFile(entry.path() / "stat").value_or("");
        // The last ')' ends the name: "42 (a) b) S 7" gives open 3 and close 8, so the name is "a)
        // b" and the rest starts at "S 7". A process that vanished since the listing leaves no
        // parentheses to find and is skipped.
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size())
            continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == getpid() && names.contains(stat.substr(open + 1, close - open - 1)))
            children.push_back({std::stoi(pid), state == 'Z'});
    }
    return children;
}

std::optional<int> WaitForChild(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return status;
        // A negative result, such as for a pid that is no child or was already reaped, gives up at
        // once instead of using up the time-out.
        if (ended < 0 || std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        // Test-side only: a child's end cannot be waited on with a time-out otherwise.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void KillChildrenNamed(const std::set<std::string>& names)
{
    for (const SChildInfo& child : ChildrenNamed(names)) {
        // SIGKILL cannot be caught, so the wait without a time-out below ends; an ended child
        // keeps its pid until that wait.
        kill(child.pid, SIGKILL);
        waitpid(child.pid, nullptr, 0);
    }
}

} // namespace ovt::test
