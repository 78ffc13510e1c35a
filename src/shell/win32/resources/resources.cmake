# kestrune_win32_resources(TARGET [VERSION x.y.z]): compiles the executable's resources into TARGET:
# version information (VERSION, by default the build's: project()'s or its override), the
# application icon group 32512 from icons/icon.ico and the application manifest (common controls 6,
# per-monitor v2 DPI awareness, supported Windows versions). The manifest is what loads the common
# controls 6 that the missing-runtime dialog needs, so every program that can show that dialog
# takes these.
function(kestrune_win32_resources target)
  cmake_parse_arguments(ARG "" "VERSION" "" ${ARGN})
  if(NOT ARG_VERSION)
    set(ARG_VERSION ${KESTRUNE_VERSION})
  endif()
  if(NOT ARG_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "kestrune_win32_resources: '${ARG_VERSION}' is not a version MAJOR.MINOR.PATCH")
  endif()
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/kestrune.rc)
  target_sources(${target} PRIVATE ${script})
  # Per target, not on the script: two programs of one folder may carry different versions.
  target_compile_definitions(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:RC>:KESTRUNE_VERSION_MAJOR=${CMAKE_MATCH_1}>
    $<$<COMPILE_LANGUAGE:RC>:KESTRUNE_VERSION_MINOR=${CMAKE_MATCH_2}>
    $<$<COMPILE_LANGUAGE:RC>:KESTRUNE_VERSION_PATCH=${CMAKE_MATCH_3}>)
  set_source_files_properties(${script} TARGET_DIRECTORY ${target} PROPERTIES
    COMPILE_OPTIONS "--codepage=65001"
    INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}
    # windres names no dependencies of its own: a new icon or manifest must rebuild the resources.
    OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/icons/icon.ico;${CMAKE_CURRENT_FUNCTION_LIST_DIR}/kestrune.manifest")
endfunction()
