/* The least a launcher can do: start the browser named by its argument, the way the launcher
 * starts it (CreateProcessA with the quoted path, nothing inherited), and end. The measure the
 * launcher's added time is taken against. */
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv)
{
    char commandLine[MAX_PATH + 2];
    STARTUPINFOA startup = {sizeof startup};
    PROCESS_INFORMATION info;
    if (argc < 2 || snprintf(commandLine, sizeof commandLine, "\"%s\"", argv[1]) >= (int)sizeof commandLine)
        return 2;
    if (!CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info))
        return 1;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return 0;
}
