# Headers that most test sources include, compiled once and reused by every test program: compiling
# the tests is most of the build. A precompiled header serves only sources compiled with the options
# it was made with. So it is made by a program of its own, with no tests, that links what its users
# link (for the macros of their libraries), and on Linux all of them are compiled as
# position-independent code for shared libraries (-fPIC), as Qt asks of its users.

# The headers most test sources include, on both systems.
set(OVT_COMMON_TEST_HEADERS <gmock/gmock.h> <gtest/gtest.h> <chrono> <filesystem> <functional> <memory> <optional>
    <string> <thread> <vector>)

# ovt_test_headers(<name> LIBS <library>... HEADERS <header>... [FOR <library>...])
# Makes the program <name> that links the libraries and precompiles the headers. The test programs
# that link one of the FOR libraries directly reuse them; one without FOR serves the others.
function(ovt_test_headers name)
    cmake_parse_arguments(H "" "" "LIBS;HEADERS;FOR" ${ARGN})
    add_executable(${name} EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tests/support/TestHeaders.cpp)
    target_link_libraries(${name} PRIVATE ${H_LIBS} ovt_warnings)
    target_precompile_headers(${name} PRIVATE ${H_HEADERS})
    ovt_test_headers_options(${name})
    set_property(TARGET ${name} PROPERTY OVT_TEST_HEADERS_FOR ${H_FOR})
    set_property(GLOBAL APPEND PROPERTY OVT_TEST_HEADERS ${name})
endfunction()

# ovt_use_test_headers(<directory>...)
# Every test program in the directories (a program that links GoogleTest or a test main) reuses the
# headers of ovt_test_headers that serve it.
function(ovt_use_test_headers)
    get_property(providers GLOBAL PROPERTY OVT_TEST_HEADERS)
    foreach(directory IN LISTS ARGN)
        get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            get_target_property(libraries ${target} LINK_LIBRARIES)
            if(NOT type STREQUAL "EXECUTABLE" OR target IN_LIST providers
               OR NOT libraries MATCHES "(^|;)(GTest::gtest|ovt_testmain[a-z_]*)(;|$)")
                continue()
            endif()
            set(chosen "")
            foreach(provider IN LISTS providers)
                get_target_property(users ${provider} OVT_TEST_HEADERS_FOR)
                if(NOT users AND NOT chosen)
                    set(chosen ${provider})
                endif()
                foreach(user IN LISTS users)
                    if(user IN_LIST libraries)
                        set(chosen ${provider})
                    endif()
                endforeach()
            endforeach()
            target_precompile_headers(${target} REUSE_FROM ${chosen})
            ovt_test_headers_options(${target})
        endforeach()
    endforeach()
endfunction()

# The options of the programs that make and reuse the headers.
function(ovt_test_headers_options target)
    if(NOT WIN32)
        target_compile_options(${target} PRIVATE -fPIC)
    endif()
endfunction()
