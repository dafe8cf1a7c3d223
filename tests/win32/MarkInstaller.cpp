// An update installer for the Windows tests of the update run: it appends its own file name and a
// line end to the file that OVT_MARK_FILE names, so that a test sees which installer ran and how
// often, and ends with the exit code OVT_INSTALLER_EXIT gives (0 without it). The agent starts
// installers with its own environment, so the test's variables reach it. Published under several
// names (the same bytes, signed once per name), it shows which one ran.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <windows.h>

int main()
{
    const char* markFile = std::getenv("OVT_MARK_FILE");
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (!markFile || !*markFile || length == 0 || length >= MAX_PATH)
        return 1;
    const char* name = std::strrchr(path, '\\');
    name = name ? name + 1 : path;
    std::FILE* mark = std::fopen(markFile, "ab");
    if (!mark)
        return 1;
    std::fprintf(mark, "%s\n", name);
    if (std::fclose(mark) != 0)
        return 1;
    const char* exitCode = std::getenv("OVT_INSTALLER_EXIT");
    return exitCode ? static_cast<int>(std::strtoul(exitCode, nullptr, 10)) : 0;
}
