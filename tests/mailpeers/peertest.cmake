# orvanta_peer_test(<name> DEPS <targets...>): the test program <name>_test, built from
# <name>_test.cpp in the calling folder, run by ./run.sh against fresh mail servers
# (label "peers"; it skips with 77 where they cannot start). The program includes
# "mailpeers/peerhulp.h" and may use GMime to read mail back.
set(ORVANTA_PEERS_DIR ${CMAKE_CURRENT_LIST_DIR})

function(orvanta_peer_test name)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "DEPS")
    string(TOUPPER ${name}_GMIME gmime)
    pkg_check_modules(${gmime} REQUIRED IMPORTED_TARGET gmime-3.0)
    add_executable(${name}_test ${name}_test.cpp)
    target_include_directories(${name}_test PRIVATE ${ORVANTA_PEERS_DIR}/..)
    target_link_libraries(${name}_test PRIVATE ${ARG_DEPS} PkgConfig::${gmime} GTest::gtest GTest::gtest_main
                          orvanta_warnings)
    add_test(NAME ${name} COMMAND ${ORVANTA_PEERS_DIR}/run.sh $<TARGET_FILE:${name}_test>)
    set_tests_properties(${name} PROPERTIES LABELS peers TIMEOUT 180 SKIP_RETURN_CODE 77)
endfunction()
