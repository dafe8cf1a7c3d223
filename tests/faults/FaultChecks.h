#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ovt::test {

/** The regular files below folder that anyone may execute (none when the folder is missing). */
inline std::vector<std::string> ExecutableFilesIn(const std::string& folder)
{
    namespace fs = std::filesystem;
    constexpr auto kExecute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        std::error_code ignored;
        if (it->is_regular_file(ignored) && (it->status(ignored).permissions() & kExecute) != fs::perms::none)
            files.push_back(it->path().string());
    }
    return files;
}

/** Whether a program's standard error holds a report of AddressSanitizer, LeakSanitizer or
 *  UndefinedBehaviorSanitizer (the programs are built with them in the test builds). */
inline bool HasSanitizerReport(const std::string& errors)
{
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "SUMMARY: "})
        if (errors.find(mark) != std::string::npos)
            return true;
    return false;
}

} // namespace ovt::test
