# Shared build rules for the module folders under lib/, internal/ and cmd/.

find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

# The warnings of the desk's own code. A designated initializer names only the fields it sets and
# leaves the rest at their defaults on purpose, which g++ 12 still reports as missing initializers.
add_library(orvanta_warnings INTERFACE)
target_compile_options(orvanta_warnings INTERFACE
    -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual
    -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough -Wno-missing-field-initializers)
# Our code builds without warnings, and a new one stops the build. g++'s flow warnings (maybe
# uninitialized, null dereference) depend on inlining and report library internals, so they stay
# visible without stopping it; so does everything in the sanitizer build, whose instrumentation
# brings its own flow warnings.
if(ORVANTA_WERROR AND NOT ORVANTA_SANITIZE)
    target_compile_options(orvanta_warnings INTERFACE
        -Werror -Wno-error=maybe-uninitialized -Wno-error=null-dereference)
endif()

# The main of every fuzz corpus replay, compiled once for all of them.
add_library(orvanta_fuzz_replay_main OBJECT ${CMAKE_CURRENT_LIST_DIR}/fuzz_replay_main.cpp)
target_link_libraries(orvanta_fuzz_replay_main PRIVATE orvanta_warnings)

# orvanta_unit_tests builds exactly the programs behind the tests labelled "unit" and "fuzz";
# the sanitizer pass of `make test` builds this target instead of everything.
add_custom_target(orvanta_unit_tests)

# orvanta_unit_test(<target>)
#
# Marks a GoogleTest executable as a unit test program: built by orvanta_unit_tests, and its own
# sources compiled at -Og. The test code only drives the libraries, which keep the build's
# optimisation; at -O2 the expanded test macros cost twice the compile time for nothing.
# Its sources are compiled eight to a unit: each test file parses GoogleTest and much of the desk's
# headers, and sharing that parse takes a third of the CPU. So a test file's helpers need names
# of their own within its module (shared ones go to a test helper header, e.g. testhulp/bestand.h).
function(orvanta_unit_test target)
    target_compile_options(${target} PRIVATE -Og)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    add_dependencies(orvanta_unit_tests ${target})
endfunction()

# orvanta_module(<name> [DEPS targets...] [TEST_DEPS targets...] [ROOT dir] [EXCLUDE files...])
#
# Builds the folder's sources into the library `orvanta_<name>`:
#   *.cpp                      the library (without the two kinds below)
#   *_test.cpp                 one GoogleTest executable `<name>_test`, labelled "unit"
#   *_fuzz.cpp                 a fuzz target (LLVMFuzzerTestOneInput); each becomes a corpus
#                              replay `<stem>_replay` run over fuzz/<stem>/, labelled "fuzz"
# Headers are included as "<name>/<file>.h" from the lib/ or internal/ root; a folder one level
# deeper (the page areas under internal/web/) names that root as ROOT and includes its headers as
# "<folder>/<area>/<file>.h". EXCLUDE leaves the named files of the folder to another target.
function(orvanta_module name)
    cmake_parse_arguments(ARG "" "ROOT" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
    file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach(excluded IN LISTS ARG_EXCLUDE)
        list(REMOVE_ITEM all_sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    endforeach()
    set(lib_sources "")
    set(test_sources "")
    set(fuzz_sources "")
    foreach(src IN LISTS all_sources)
        if(src MATCHES "_test\\.cpp$")
            list(APPEND test_sources ${src})
        elseif(src MATCHES "_fuzz\\.cpp$")
            list(APPEND fuzz_sources ${src})
        else()
            list(APPEND lib_sources ${src})
        endif()
    endforeach()

    set(target orvanta_${name})
    get_filename_component(parent_dir ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
    if(ARG_ROOT)
        set(parent_dir ${ARG_ROOT})
    endif()
    if(lib_sources)
        add_library(${target} STATIC ${lib_sources})
        target_include_directories(${target} PUBLIC ${parent_dir})
        target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE orvanta_warnings)
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${parent_dir})
        target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    endif()

    if(test_sources)
        add_executable(${name}_test ${test_sources})
        target_link_libraries(${name}_test PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main orvanta_testhulp orvanta_warnings)
        target_compile_definitions(${name}_test PRIVATE ORVANTA_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}")
        orvanta_unit_test(${name}_test)
        gtest_discover_tests(${name}_test
            WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
            PROPERTIES LABELS unit ENVIRONMENT "TZ=America/New_York"
            DISCOVERY_TIMEOUT 60)
    endif()

    foreach(src IN LISTS fuzz_sources)
        get_filename_component(stem ${src} NAME_WE)
        string(REGEX REPLACE "_fuzz$" "" stem ${stem})
        add_executable(${stem}_replay ${src})
        target_link_libraries(${stem}_replay PRIVATE ${target} orvanta_fuzz_replay_main orvanta_warnings)
        add_dependencies(orvanta_unit_tests ${stem}_replay)
        add_test(NAME fuzz_replay_${stem}
            COMMAND ${stem}_replay ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${stem})
        set_tests_properties(fuzz_replay_${stem} PROPERTIES LABELS fuzz)
    endforeach()
endfunction()
