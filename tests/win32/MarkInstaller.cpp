// An update installer for the Windows tests of the update run: it appends its own file name and a
// line end to the file that OVT_MARK_FILE names, so that a test sees which installer ran and how
// often. The agent starts installers with its own environment, so the test's variable reaches it.
// Published under several names (the same bytes, signed once per name), it shows which one ran.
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
    return std::fclose(mark) == 0 ? 0 : 1;
}
