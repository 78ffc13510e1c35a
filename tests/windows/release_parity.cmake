# kestrune-release.exe under wine prints and exits byte for byte as the Linux tool does, against
# one loopback release server on the Linux side. Included by this folder's CMakeLists.txt in the
# Windows build; it needs no window, so it comes before anything that does.

# Wine gives a Windows program the prefix's TEMP, whatever the Unix side sets: the test starts
# the tool through this where it needs a TEMP of its own.
add_executable(run-with-temp run_with_temp.c)
target_link_options(run-with-temp PRIVATE -municode)
set_target_properties(run-with-temp PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

set(KESTRUNE_LINUX_RELEASE_TOOL "" CACHE FILEPATH "kestrune-release of the Linux build, for comparison")
if(NOT KESTRUNE_LINUX_RELEASE_TOOL)
  message(FATAL_ERROR "KESTRUNE_LINUX_RELEASE_TOOL must name the Linux build's kestrune-release "
                      "(scripts/build-windows sets it)")
endif()
add_test(NAME release_parity
         COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/release_parity.py
                 --linux-tool ${KESTRUNE_LINUX_RELEASE_TOOL}
                 --windows-tool $<TARGET_FILE:kestrune-release>
                 --wine-run ${PROJECT_SOURCE_DIR}/scripts/windows/wine-run
                 --wine-prefix ${KESTRUNE_WINEPREFIX}
                 --run-with-temp $<TARGET_FILE:run-with-temp>
                 --current-version ${KESTRUNE_VERSION})
set_tests_properties(release_parity PROPERTIES LABELS wine TIMEOUT 600 COST 90)
