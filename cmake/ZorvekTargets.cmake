# Shared build settings and the small helpers every component's CMakeLists uses.

add_library(zorvek_warnings INTERFACE)
target_compile_options(zorvek_warnings INTERFACE -Wall -Wextra)
# Source locations in messages (__FILE__) are relative to the source tree.
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)

# Internal invariants (kavrin/invariant.hpp) are checked in debug and sanitizer builds, for every
# target alike so that inline code that checks them is the same in every unit.
if(CMAKE_BUILD_TYPE STREQUAL "Debug" OR ZORVEK_SANITIZE)
    set(zorvek_check_invariants_default ON)
else()
    set(zorvek_check_invariants_default OFF)
endif()
option(ZORVEK_CHECK_INVARIANTS "Check internal invariants (KAVRIN_ASSERT)" ${zorvek_check_invariants_default})
if(ZORVEK_CHECK_INVARIANTS)
    add_compile_definitions(ZORVEK_CHECK_INVARIANTS)
endif()

if(ZORVEK_SANITIZE)
    string(REPLACE "," ";" _zorvek_sanitizers "${ZORVEK_SANITIZE}")
    foreach(_sanitizer IN LISTS _zorvek_sanitizers)
        if(NOT _sanitizer MATCHES "^(address|undefined|thread)$")
            message(FATAL_ERROR "ZORVEK_SANITIZE: unknown sanitizer '${_sanitizer}'")
        endif()
    endforeach()
    set(_zorvek_sanitize_flags -fsanitize=${ZORVEK_SANITIZE})
    # GCC's undefined-behaviour group leaves out float-to-integer conversions that overflow.
    if("undefined" IN_LIST _zorvek_sanitizers)
        list(APPEND _zorvek_sanitize_flags -fsanitize=float-cast-overflow)
    endif()
    add_compile_options(${_zorvek_sanitize_flags} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(${_zorvek_sanitize_flags})
endif()

# zorvek_add_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A component library whose public headers live in <dir>/include.
function(zorvek_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE zorvek_warnings ${ARG_PRIVATE_LIBS})
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# zorvek_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT seconds] [SERIAL])
# One GoogleTest executable; every test case becomes a CTest test carrying the labels.
# Labels in use: 'threads' (also run under ThreadSanitizer), 'gpu' (needs lavapipe and a display),
# 'no-sanitize' (left out of sanitizer builds).
# SERIAL: its cases run with no other test beside them (checks that keep real-time pace).
function(zorvek_add_test name)
    if(NOT ZORVEK_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE zorvek_warnings ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    # An empty LABELS value would vanish from the property list and make TIMEOUT the label.
    set(properties TIMEOUT ${ARG_TIMEOUT})
    if(ARG_SERIAL)
        list(APPEND properties RUN_SERIAL TRUE)
    endif()
    if(ARG_LABELS)
        # The discovery script splits lists, so several labels travel as one escaped list.
        string(REPLACE ";" "\\;" labels "${ARG_LABELS}")
        set(properties LABELS "${labels}" ${properties})
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES ${properties})
endfunction()

# zorvek_add_benchmark(<name> SOURCES ... [LIBS ...])
function(zorvek_add_benchmark name)
    if(NOT ZORVEK_BUILD_BENCH)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE zorvek_warnings ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
    if(ARG_INCLUDES)
        target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
    endif()
endfunction()
