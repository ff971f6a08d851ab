# A clang build of the libraries and the fuzz target in BUILD_DIR, then a short libFuzzer run.
#   cmake -DSOURCE_DIR=.. -DBUILD_DIR=.. -DCLANGXX=clang++ -DFUZZ_ARGS="-max_total_time=20"
#         -P fuzz_smoke.cmake
# Warnings do not stop this build: it is about the behaviour of numeric reading, and clang
# warns about other things than the main build's compiler.

set(flags "-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer")
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G Ninja
            -DCMAKE_BUILD_TYPE=RelWithDebInfo
            -DCMAKE_CXX_COMPILER=${CLANGXX}
            -DCMAKE_CXX_FLAGS=${flags}
            -DTICKET_WERROR=OFF
            -DTICKET_FUZZ=ON
            "-DTICKET_FUZZ_SMOKE_ARGS=${FUZZ_ARGS}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "configuring the clang build failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target fuzz-read-number
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "building the fuzz target failed")
endif()
# A small quarantine: libFuzzer's memory limit is for leaks, not for freed blocks kept back.
set(ASAN_OPTIONS "quarantine_size_mb=16:malloc_context_size=5")
set(corpus ${BUILD_DIR}/tests/fuzz/corpus)
file(MAKE_DIRECTORY ${corpus})
separate_arguments(args UNIX_COMMAND "${FUZZ_ARGS}")
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "ASAN_OPTIONS=${ASAN_OPTIONS}"
            ${BUILD_DIR}/tests/fuzz/fuzz-read-number ${args} -artifact_prefix=${BUILD_DIR}/
            ${corpus} ${SOURCE_DIR}/tests/fuzz/seeds
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the fuzz run failed (input saved as ${BUILD_DIR}/crash-*)")
endif()
