# cmake -DPUBLIC_KEY=FILE -DENDPOINT=URL -DVERSION=X.Y.Z -DOUTPUT=FILE -P BuildValuesFromKey.cmake
# Writes the build values of a program whose compiled-in key is the public-key file made during
# the build (kestrune_build_values() takes its key when CMake configures, before any program of
# the build exists to make one).
include(${CMAKE_CURRENT_LIST_DIR}/BuildValues.cmake)
execute_process(COMMAND base64 -w0 ${PUBLIC_KEY} OUTPUT_VARIABLE pubkey RESULT_VARIABLE encoded)
if(NOT encoded EQUAL 0 OR pubkey STREQUAL "")
  message(FATAL_ERROR "could not encode ${PUBLIC_KEY}")
endif()
# Manifests unsigned: the release-day test's releases sign their installers only.
kestrune_write_build_values(${OUTPUT} "${ENDPOINT}" "${pubkey}" "${VERSION}" OFF)
