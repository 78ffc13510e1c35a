include(GoogleTest)

# Test code is built with little optimisation and line tables only, whatever the build type:
# its objects are over half of each tree's compiling (three trees: Linux, Windows, sanitizers).
# The test programs' own files are not optimised at all (-O0) where that links: a batch of them
# compiles in two thirds of -O1's time with GCC, and in a third with clang under the sanitizers,
# whose optimiser works through every check they add (docs/measurements.md). Not in the Windows
# tree: there -O0 gains a twelfth, and mingw-w64's libstdc++ then defines
# std::type_info::operator== twice in a static link. The shared support keeps -O1: its servers
# carry whole installers, which unoptimised code serves several times slower. The code under
# test keeps the build type's flags; -g1 keeps the sanitizers' file:line.
set(KESTRUNE_TEST_CODE_OPTIONS -O1 -g1)
if(WIN32)
  set(KESTRUNE_TEST_PROGRAM_OPTIONS ${KESTRUNE_TEST_CODE_OPTIONS})
else()
  set(KESTRUNE_TEST_PROGRAM_OPTIONS -O0 -g1)
endif()

# kestrune_add_test(NAME LABEL label [TIMEOUT s] SOURCES ... LIBS ... [PROPERTIES name value ...])
# One GoogleTest executable per folder, registered with CTest under a label
# (unit, e2e; every test of the Windows build is labelled wine) so that `ctest -L unit`
# stays fast. PROPERTIES are further CTest properties of each of its tests.
function(kestrune_add_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KESTRUNE_TEST_PROGRAM_OPTIONS})
  # A test program's files are compiled eight at a time as one unit (CMake's unity build), so
  # GoogleTest's and nlohmann::json's templates are compiled once per batch rather than once per
  # file: a sixth off each tree's build (docs/measurements.md). Hence the names in one test file's
  # anonymous namespace must differ from those of the other test files of its program; a helper
  # two of them need belongs in tests/support.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(CMAKE_CROSSCOMPILING)
    # The programs run under wine (the toolchain's emulator), and only when CTest runs them:
    # listing their tests at build time would start wine in the middle of the build.
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      PROPERTIES LABELS wine TIMEOUT ${ARG_TIMEOUT} ${ARG_PROPERTIES})
  else()
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} ${ARG_PROPERTIES})
  endif()
endfunction()

# The release fixtures: tests/support/release_fixtures.py makes the CA, the minisign key pairs
# and the signatures of every suite (the C++ tests and the functions here run it as a program).
# KESTRUNE_PYTHON is the interpreter itself (its sys.executable), not a version manager's shim in
# front of it, which would start a shell on each of the C++ tests' runs of it.
set(KESTRUNE_RELEASE_FIXTURES ${PROJECT_SOURCE_DIR}/tests/support/release_fixtures.py)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
                OUTPUT_VARIABLE KESTRUNE_PYTHON OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# kestrune_test_key_pair(DIR OUT_PUBKEY): a minisign key pair without a password in DIR
# (release.pub, release.key), made once for the build tree; OUT_PUBKEY gets the Base64 of the
# whole public key file, the form a build's key setting takes. The secret half stays in DIR
# and signs the test's releases.
function(kestrune_test_key_pair dir out_pubkey)
  execute_process(COMMAND ${KESTRUNE_PYTHON} ${KESTRUNE_RELEASE_FIXTURES} key-pair --folder ${dir} --keep
                  INPUT_FILE /dev/null OUTPUT_VARIABLE pubkey ERROR_VARIABLE failure
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "no test key pair in ${dir}: ${failure}")
  endif()
  set(${out_pubkey} ${pubkey} PARENT_SCOPE)
endfunction()

# kestrune_skip_on_windows(LIST_VAR REASON FILE...): in the Windows build, leaves FILEs out of
# the test sources in LIST_VAR and reports each as a skipped test that says why. For tests
# that need what only the Linux side has: the loopback servers (POSIX sockets and OpenSSL),
# the release fixtures started with posix_spawn, the POSIX environment of the process.
function(kestrune_skip_on_windows list_var reason)
  if(NOT WIN32)
    return()
  endif()
  set(remaining ${${list_var}})
  foreach(file IN LISTS ARGN)
    list(REMOVE_ITEM remaining ${file})
    get_filename_component(stem ${file} NAME_WE)
    add_test(NAME ${stem}.skipped_on_windows COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${reason}")
    set_tests_properties(${stem}.skipped_on_windows PROPERTIES LABELS wine SKIP_REGULAR_EXPRESSION "skipped: ")
  endforeach()
  set(${list_var} ${remaining} PARENT_SCOPE)
endfunction()
