# ovt_discovered_tests_property(<target> <property> [MATCHING <regex>] <value>...)
# Gives every test that gtest_discover_tests finds in <target>, or those whose names match <regex>,
# the property with the list of values. The discovery passes a property's list on as separate words,
# which keeps only the first value; so the property is set by a file of ours that ctest reads after
# the list of discovered tests.
function(ovt_discovered_tests_property target property)
    cmake_parse_arguments(P "" "MATCHING" "" ${ARGN})
    if(NOT P_UNPARSED_ARGUMENTS)
        return()
    endif()
    set(values "${P_UNPARSED_ARGUMENTS}")
    set(pattern ".")
    if(DEFINED P_MATCHING)
        set(pattern "${P_MATCHING}")
    endif()
    set(properties ${CMAKE_CURRENT_BINARY_DIR}/${target}_${property}.cmake)
    file(CONFIGURE OUTPUT ${properties} @ONLY CONTENT [==[
foreach(test IN LISTS @target@_TESTS)
    if(test MATCHES [=[@pattern@]=])
        set_tests_properties("${test}" PROPERTIES @property@ [=[@values@]=])
    endif()
endforeach()
]==])
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties})
endfunction()
