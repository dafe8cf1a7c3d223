// Reports what a started program sees, for the tests of program start. Plain C++ without project
// libraries but for the one that gives its arguments in UTF-8, so that it shows the start itself
// and nothing else.
//
//   OVT_PROBE_SLEEP_MS  how long to wait before writing the report (default 0); the probe ends
//                       right after the report, so a starter that waited finds the report there
//   OVT_PROBE_REPORT    where the report goes (written to a temporary file, then renamed into
//                       place, so that a reader never sees half a report); no report without it
//
//   OVT_PROBE_HANDLE    (Windows) an event handle of the starter's, as a number: the probe sets
//                       the event behind that number, so the starter sees whether it was inherited
//
// Report lines: "argc N", "argv I VALUE" per argument, "cwd PATH", "mark VALUE" (OVT_PROBE_MARK,
// or "-" when unset), "fd N" per descriptor that was open when the probe started, "SigBlk: MASK"
// and "SigIgn: MASK" (blocked and ignored signals, as /proc/self/status shows them); on Windows
// neither descriptors nor signals.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#endif

#include "platform/ProgramArguments.h"

namespace {

#ifdef _WIN32
/** Sets the event that OVT_PROBE_HANDLE names, if this process has it: an inherited handle has the
 *  same number here. A number that means nothing here, or another object, leaves it alone. */
void SetStartersEvent()
{
    if (const char* value = std::getenv("OVT_PROBE_HANDLE"))
        SetEvent(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(value, nullptr, 10))));
}

// Windows has no descriptor list or signal state to report.
std::vector<std::string> ListOpenDescriptors()
{
    return {};
}

std::vector<std::string> ReadSignalState()
{
    return {};
}
#else

/** The open descriptors, without the one used to read the list. */
std::vector<std::string> ListOpenDescriptors()
{
    std::vector<std::string> descriptors;
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        return descriptors;
    const std::string own = std::to_string(dirfd(folder));
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != own)
            descriptors.push_back(name);
    }
    closedir(folder);
    return descriptors;
}

/** The lines of /proc/self/status that show the blocked and the ignored signals. */
std::vector<std::string> ReadSignalState()
{
    std::vector<std::string> lines;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:"))
            lines.push_back(line);
    }
    return lines;
}
#endif

/** argv[0] as the program got it, then its arguments exactly, in UTF-8. */
bool WriteReport(const std::string& path, const std::vector<std::string>& argv,
                 const std::vector<std::string>& descriptors)
{
    const std::string temporary = path + ".partial";
    {
        std::ofstream report(temporary, std::ios::trunc | std::ios::binary);
        report << "argc " << argv.size() << "\n";
        for (std::size_t i = 0; i < argv.size(); ++i)
            report << "argv " << i << " " << argv[i] << "\n";
        char cwd[4096];
        report << "cwd " << (getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
        const char* mark = std::getenv("OVT_PROBE_MARK");
        report << "mark " << (mark ? mark : "-") << "\n";
        for (const auto& fd : descriptors)
            report << "fd " << fd << "\n";
        for (const auto& line : ReadSignalState())
            report << line << "\n";
        if (!report.flush())
            return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Listed first, before this program opens anything of its own.
    const std::vector<std::string> descriptors = ListOpenDescriptors();
#ifdef _WIN32
    SetStartersEvent();
#endif
    if (const char* sleepMs = std::getenv("OVT_PROBE_SLEEP_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(sleepMs)));
    std::vector<std::string> arguments{argv[0]};
    for (std::string& argument : ovt::platform::ProgramArguments(argc, argv))
        arguments.push_back(std::move(argument));
    const char* reportPath = std::getenv("OVT_PROBE_REPORT");
    return reportPath && !WriteReport(reportPath, arguments, descriptors) ? 1 : 0;
}
