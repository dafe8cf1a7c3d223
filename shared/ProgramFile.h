#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovt {

/** What a program file holds. */
enum class EProgramKind
{
    Unreadable, ///< missing, or not a file that can be read
    Launcher,   ///< a launcher, recognised by the mark every launcher carries
    Browser,    ///< anything else: a browser program, put there by the browser's own installer
};

/**
 * A launcher's version: the numbers of "1.0.0" in order, compared number by number. Empty for a
 * launcher whose mark carries no version, so that it is older than every versioned launcher.
 */
using LauncherVersion = std::vector<std::uint32_t>;

/** What ExamineProgram finds in a program file. */
struct SProgramFile
{
    EProgramKind eKind = EProgramKind::Unreadable;
    LauncherVersion version; ///< a launcher's version; empty for other files
};

/**
 * The highest version that follows a launcher mark in content: the mark, a space and numbers
 * joined by dots. Empty when no mark there carries a version.
 */
LauncherVersion FindLauncherVersion(std::string_view content);

/**
 * Looks into the program file at path (through symbolic links) for the launcher's mark and the
 * version after it. Where the file is Unreadable, platform::DescribeLastFileError says why.
 */
SProgramFile ExamineProgram(const std::string& path);

} // namespace ovt
