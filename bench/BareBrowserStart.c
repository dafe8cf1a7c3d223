/* The least a launcher can do, the launcher benchmark's yardstick: start the real browser beside
 * itself (ovtex.exe in its own folder) with its own arguments, and end. */
#include <limits.h>
#include <spawn.h>
#include <string.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv)
{
    static const char kBrowser[] = "ovtex.exe";
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - sizeof kBrowser);
    if (argc < 1 || length <= 0)
        return 1;
    path[length] = '\0';
    char* slash = strrchr(path, '/');
    memcpy(slash + 1, kBrowser, sizeof kBrowser);
    argv[0] = path;
    pid_t pid;
    return posix_spawn(&pid, path, NULL, NULL, argv, environ) == 0 ? 0 : 1;
}
