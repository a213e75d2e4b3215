# orvanta_peer_test(<name> DEPS <targets...>): the tests of <name>_test.cpp in the calling folder,
# built into the one program mailpeer_test, run as the entry <name> by ./run.sh against fresh mail
# servers (label "peers"; it skips with 77 where they cannot start). The tests include
# "mailpeers/peerhulp.h" and may use GMime to read mail back.
set(ORVANTA_PEERS_DIR ${CMAKE_CURRENT_LIST_DIR})

if(NOT TARGET mailpeer_test)
    pkg_check_modules(MAILPEER_GMIME REQUIRED IMPORTED_TARGET gmime-3.0)
    orvanta_peer_program(mailpeer_test)
    set_target_properties(mailpeer_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/mailpeers)
    target_include_directories(mailpeer_test PRIVATE ${ORVANTA_PEERS_DIR}/..)
    target_link_libraries(mailpeer_test PRIVATE PkgConfig::MAILPEER_GMIME)
endif()

function(orvanta_peer_test name)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "DEPS")
    orvanta_peer_entry(mailpeer_test ${name} FILE ${CMAKE_CURRENT_SOURCE_DIR}/${name}_test.cpp DEPS ${ARG_DEPS}
                       RUN ${ORVANTA_PEERS_DIR}/run.sh PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
endfunction()
