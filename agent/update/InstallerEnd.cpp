#include "agent/update/InstallerEnd.h"

#include <cstdint>
#include <cstdio>

namespace ovt {

namespace {

constexpr std::uint32_t kRestartRequired = 3010;
constexpr std::uint32_t kRestartStarted = 1641;

} // namespace

bool HasInstalled(const platform::SProgramEnd& end)
{
    return end.nSignal == 0 &&
           (end.nExitCode == 0 || end.nExitCode == kRestartRequired || end.nExitCode == kRestartStarted);
}

std::string DescribeEnd(const platform::SProgramEnd& end)
{
    if (end.nSignal != 0)
        return "ended by signal " + std::to_string(end.nSignal);
    std::string text = "exit code " + std::to_string(end.nExitCode);
    // A code past 0xFFFF is mostly a status of the system (0xC0000005 for a crash), known by its
    // hexadecimal form.
    if (end.nExitCode > 0xFFFF) {
        char hex[16];
        std::snprintf(hex, sizeof hex, " (0x%08X)", static_cast<unsigned>(end.nExitCode));
        text += hex;
    }
    return text;
}

} // namespace ovt
