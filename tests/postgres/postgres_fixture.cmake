# ticket_requires_postgres(testname [RESTARTS])
# The test runs against the throwaway server of this build (fixture postgres_server) and finds
# it through TICKET_TEST_PG_DIR (socket folder), TICKET_TEST_PG_PORT, TICKET_TEST_PG_URI and
# TICKET_TEST_PG_SCRIPT (pg_server.sh, for restarts or a private server).
# RESTARTS: the test restarts the shared server, so no other test may run beside it.
# Call after ticket_add_test: its ENVIRONMENT is extended, not replaced.
function(ticket_requires_postgres testname)
    cmake_parse_arguments(P "RESTARTS" "" "" ${ARGN})
    set_property(TEST ${testname} APPEND PROPERTY FIXTURES_REQUIRED postgres_server)
    set_property(TEST ${testname} APPEND PROPERTY ENVIRONMENT
        "TICKET_TEST_PG_DIR=${TICKET_PG_DIR}"
        "TICKET_TEST_PG_PORT=${TICKET_PG_PORT}"
        "TICKET_TEST_PG_URI=${TICKET_PG_URI}"
        "TICKET_TEST_PG_SCRIPT=${TICKET_PG_SCRIPT}")
    if(P_RESTARTS)
        set_property(TEST ${testname} PROPERTY RUN_SERIAL TRUE)
    endif()
endfunction()

# ticket_requires_postgres_pair(testname)
# The test runs against this build's throwaway primary and synchronous standby (fixture
# postgres_pair), found through TICKET_TEST_PAIR_DIR (DIR/p and DIR/s the sockets, DIR/uri both
# hosts, DIR/port) and TICKET_TEST_PAIR_SCRIPT (pg_pair.sh: kill the primary, promote, a fresh
# pair). Such a test fails the pair over, so it has the pair to itself.
function(ticket_requires_postgres_pair testname)
    set_property(TEST ${testname} APPEND PROPERTY FIXTURES_REQUIRED postgres_pair)
    set_property(TEST ${testname} APPEND PROPERTY ENVIRONMENT
        "TICKET_TEST_PAIR_DIR=${TICKET_PAIR_DIR}"
        "TICKET_TEST_PAIR_SCRIPT=${TICKET_PAIR_SCRIPT}")
    set_property(TEST ${testname} APPEND PROPERTY RESOURCE_LOCK postgres_pair)
endfunction()
