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

# Unity builds: a target's sources compile a few to a unit, so the headers they share (the standard
# library, Asio, SQLite's wrapper, the desk's own) are parsed once per unit instead of once per file.
# File-local helpers therefore need names of their own within their target. Turn it off to check
# that every file compiles alone, i.e. includes what it uses.
option(ORVANTA_UNITY "Compile each library's files in groups" ON)
set(ORVANTA_UNITY_BATCH 8 CACHE STRING "The number of source files in one unit of a unity build")

# orvanta_unity(<target>): compiles <target>'s sources ORVANTA_UNITY_BATCH to a unit when
# ORVANTA_UNITY is on. Larger units parse less but leave fewer units to compile side by side.
function(orvanta_unity target)
    if(ORVANTA_UNITY)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORVANTA_UNITY_BATCH})
    endif()
endfunction()

# orvanta_unit_tests builds exactly the programs behind the tests labelled "unit" and "fuzz";
# the sanitizer pass of `make test` builds this target instead of everything.
add_custom_target(orvanta_unit_tests)

# orvanta_test_program(<target>)
#
# Compiles a GoogleTest executable's own sources at -Og, in units as orvanta_unity says. The test
# code only drives the libraries, which keep the build's optimisation; at -O2 the expanded test
# macros cost twice the compile time for nothing. Each test file parses GoogleTest and much of the
# desk's headers, and sharing that parse takes a third of the CPU. So a test file's helpers need
# names of their own within its program (shared ones go to a test helper header, e.g.
# testhulp/bestand.h).
#
# Test programs link as fixed-address executables (-no-pie): every test runs in a process of its own,
# and relocating a position-independent program at each start cost the sanitizer build about half a
# CPU-second per test (the normal build a few hundredths). The desk's own program stays
# position-independent.
function(orvanta_test_program target)
    target_compile_options(${target} PRIVATE -Og)
    target_link_options(${target} PRIVATE -no-pie)
    orvanta_unity(${target})
endfunction()

# orvanta_unit_test(<target>): a unit test program, built by orvanta_unit_tests and compiled as
# orvanta_test_program says.
function(orvanta_unit_test target)
    orvanta_test_program(${target})
    add_dependencies(orvanta_unit_tests ${target})
endfunction()

# orvanta_peer_program(<program>)
#
# One test program for the files of several peer test entries that run alike, each against fresh
# peers that the same script starts: built apart, every file paid for its own parse of GoogleTest
# and the desk's headers and its own link. orvanta_peer_entry adds a file and its entry; the entry
# <program>_dekking fails when a test of the program runs in no entry or in more than one.
function(orvanta_peer_program program)
    add_executable(${program})
    target_link_libraries(${program} PRIVATE GTest::gtest GTest::gtest_main orvanta_warnings)
    orvanta_test_program(${program})
    # A deferred call reads its arguments when it runs, so the name is written into it now.
    cmake_language(EVAL CODE
        "cmake_language(DEFER DIRECTORY [[${ORVANTA_SOURCE_DIR}]] CALL orvanta_peer_dekking [[${program}]])")
endfunction()

# orvanta_peer_entry(<program> <name> FILE <file> [DEPS <targets...>] RUN <command...>
#                    [PROPERTIES <test properties...>])
#
# Adds <file> and the libraries it uses to <program>, and the ctest entry <name>, labelled "peers",
# that runs `<command...> <program>` with a GoogleTest filter selecting exactly the suites of <file>.
function(orvanta_peer_entry program name)
    cmake_parse_arguments(PARSE_ARGV 2 ARG "" "FILE" "DEPS;RUN;PROPERTIES")
    target_sources(${program} PRIVATE ${ARG_FILE})
    target_link_libraries(${program} PRIVATE ${ARG_DEPS})
    # The suites named by TEST, TEST_F and TEST_P at the start of a line (the instances of a TEST_P
    # suite carry a prefix), read again whenever the file changes.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_FILE})
    file(STRINGS ${ARG_FILE} regels REGEX "^TEST(_F|_P)?\\([A-Za-z0-9_]+,")
    list(TRANSFORM regels REPLACE "^TEST(_F)?\\(([A-Za-z0-9_]+),.*" "\\2.*")
    list(TRANSFORM regels REPLACE "^TEST_P\\(([A-Za-z0-9_]+),.*" "*/\\1.*")
    list(REMOVE_DUPLICATES regels)
    if(NOT regels)
        message(FATAL_ERROR "${ARG_FILE} names no test suite at the start of a line")
    endif()
    list(JOIN regels ":" filter)
    add_test(NAME ${name} COMMAND ${ARG_RUN} $<TARGET_FILE:${program}> --gtest_filter=${filter})
    set_tests_properties(${name} PROPERTIES LABELS peers ${ARG_PROPERTIES})
    set_property(GLOBAL APPEND PROPERTY ORVANTA_PEER_FILTERS_${program} ${filter})
endfunction()

# Run at the end of the configure, when every entry of <program> is known.
function(orvanta_peer_dekking program)
    get_property(filters GLOBAL PROPERTY ORVANTA_PEER_FILTERS_${program})
    add_test(NAME ${program}_dekking
             COMMAND ${ORVANTA_SOURCE_DIR}/cmake/testdekking.sh $<TARGET_FILE:${program}> ${filters})
    set_tests_properties(${program}_dekking PROPERTIES LABELS peers TIMEOUT 60)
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
# TEST_LOCK names a resource (ctest's RESOURCE_LOCK) that the unit tests hold one at a time
# with every other test naming it, such as the machine's one package database ("dpkg").
function(orvanta_module name)
    cmake_parse_arguments(ARG "" "ROOT;TEST_LOCK" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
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
        orvanta_unity(${target})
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
        set(lock "")
        if(ARG_TEST_LOCK)
            set(lock RESOURCE_LOCK ${ARG_TEST_LOCK})
        endif()
        gtest_discover_tests(${name}_test
            WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
            PROPERTIES LABELS unit ENVIRONMENT "TZ=America/New_York" ${lock}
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

# orvanta_testbronnen(): writes <build>/testbronnen.txt, the build's test code: the sources of the
# programs behind the unit and fuzz tests, one a line from the source folder. The shape test
# (tests/vorm) holds everything else to the desk's rules. Call it once every folder is added.
function(orvanta_testbronnen)
    get_target_property(programmas orvanta_unit_tests MANUALLY_ADDED_DEPENDENCIES)
    set(bronnen "")
    foreach(programma IN LISTS programmas)
        get_target_property(map ${programma} SOURCE_DIR)
        get_target_property(eigen ${programma} SOURCES)
        foreach(bron IN LISTS eigen)
            cmake_path(ABSOLUTE_PATH bron BASE_DIRECTORY ${map} NORMALIZE)
            cmake_path(RELATIVE_PATH bron BASE_DIRECTORY ${ORVANTA_SOURCE_DIR})
            list(APPEND bronnen ${bron})
        endforeach()
    endforeach()
    list(SORT bronnen)
    list(REMOVE_DUPLICATES bronnen)
    list(JOIN bronnen "\n" tekst)
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/testbronnen.txt CONTENT "${tekst}\n" @ONLY)
endfunction()
