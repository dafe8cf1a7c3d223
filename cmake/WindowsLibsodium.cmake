# libsodium for the Windows build: Debian has no Windows build of it, so scripts/build-libsodium-
# windows.sh builds one from Debian's source package when the build folder has none yet (about a
# minute, once). The target has the name of the Linux build's pkg-config target, so both builds'
# lists name the same library.
set(OVT_SODIUM_DIR "${CMAKE_BINARY_DIR}/libsodium")
execute_process(
    COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/build-libsodium-windows.sh" "${OVT_SODIUM_DIR}"
    COMMAND_ERROR_IS_FATAL ANY)

add_library(PkgConfig::SODIUM STATIC IMPORTED GLOBAL)
set_target_properties(PkgConfig::SODIUM PROPERTIES
    IMPORTED_LOCATION "${OVT_SODIUM_DIR}/install/lib/libsodium.a"
    INTERFACE_INCLUDE_DIRECTORIES "${OVT_SODIUM_DIR}/install/include"
    # A static library: its header must not declare the functions as imported from a DLL.
    INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
