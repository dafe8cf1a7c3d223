# ovt_discovered_tests_environment(<target> VAR=value ...)
# Gives every test that gtest_discover_tests finds in <target> the environment variables. The
# discovery passes a property's list on as separate words, which keeps only the first variable; so
# the environment is set by a file of ours that ctest reads after the list of discovered tests.
function(ovt_discovered_tests_environment target)
    if(NOT ARGN)
        return()
    endif()
    set(environment "${ARGN}")
    set(properties ${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake)
    file(CONFIGURE OUTPUT ${properties} @ONLY CONTENT [==[
foreach(test IN LISTS @target@_TESTS)
    set_tests_properties("${test}" PROPERTIES ENVIRONMENT [[@environment@]])
endforeach()
]==])
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties})
endfunction()
