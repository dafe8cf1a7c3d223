# ovt_windows_program(<target> DESCRIPTION <text> ICONS <png>...)
# Makes <target> a program that we ship for Windows: it carries its icon (the square PNG images,
# packed into one .ico), its version information (the project's version, product "Orvanta", the
# description) and the programs' application manifest (shared/win32/Program.manifest), and it is
# stripped of its symbols. Test programs keep theirs.
enable_language(RC)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(ovt_windows_program target)
    cmake_parse_arguments(P "" "DESCRIPTION" "ICONS" ${ARGN})
    list(TRANSFORM P_ICONS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]")
    get_target_property(OVT_RC_INTERNAL_NAME ${target} OUTPUT_NAME)
    get_target_property(suffix ${target} SUFFIX)
    set(OVT_RC_FILE_NAME ${OVT_RC_INTERNAL_NAME}${suffix})
    set(OVT_RC_DESCRIPTION ${P_DESCRIPTION})
    set(OVT_RC_ICON ${CMAKE_CURRENT_BINARY_DIR}/${target}.ico)
    set(OVT_RC_MANIFEST ${PROJECT_SOURCE_DIR}/shared/win32/Program.manifest)

    set(pack ${PROJECT_SOURCE_DIR}/scripts/pack-icon.py)
    add_custom_command(OUTPUT ${OVT_RC_ICON}
        COMMAND ${Python3_EXECUTABLE} ${pack} ${OVT_RC_ICON} ${P_ICONS}
        DEPENDS ${pack} ${P_ICONS}
        COMMENT "Packing the icon of ${OVT_RC_FILE_NAME}"
        VERBATIM)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/shared/win32/Program.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    # The resource compiler reads the icon and the manifest: a change of either compiles it again.
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${OVT_RC_ICON};${OVT_RC_MANIFEST}")
    target_link_options(${target} PRIVATE -s)
endfunction()
