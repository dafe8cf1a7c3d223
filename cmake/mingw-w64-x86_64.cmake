# Cross-compiles for 64-bit Windows 10 and later with Debian's mingw-w64. The -posix compilers are
# the ones with std::thread and std::mutex. Programs link statically, so they run with nothing beside
# them. Test programs run under Wine, in a Wine prefix of the build folder (scripts/wine-session.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OVT_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OVT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OVT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${OVT_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${OVT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 interfaces; 64-bit file offsets and sizes in the C runtime's stat, lseek and off_t.
set(OVT_WINDOWS_DEFINES "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -D_FILE_OFFSET_BITS=64")
set(CMAKE_C_FLAGS_INIT "${OVT_WINDOWS_DEFINES}")
set(CMAKE_CXX_FLAGS_INIT "${OVT_WINDOWS_DEFINES}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs, and the test discovery after each build, run under Wine.
get_filename_component(OVT_WINE_SESSION "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-session.sh" ABSOLUTE)
set(OVT_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine")
set(CMAKE_CROSSCOMPILING_EMULATOR "${OVT_WINE_SESSION};${OVT_WINE_PREFIX};run")
