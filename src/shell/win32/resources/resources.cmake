# kestrune_win32_resources(TARGET): compiles the executable's resources into TARGET: version
# information from the project's version, the application icon group 32512 from
# icons/icon.ico and the application manifest (common controls 6, per-monitor v2 DPI awareness,
# supported Windows versions). The manifest is what loads the common controls 6 that the
# missing-runtime dialog needs, so every program that can show that dialog takes these.
function(kestrune_win32_resources target)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/kestrune.rc)
  target_sources(${target} PRIVATE ${script})
  set_source_files_properties(${script} TARGET_DIRECTORY ${target} PROPERTIES
    COMPILE_OPTIONS "--codepage=65001"
    COMPILE_DEFINITIONS "KESTRUNE_VERSION_MAJOR=${PROJECT_VERSION_MAJOR};KESTRUNE_VERSION_MINOR=${PROJECT_VERSION_MINOR};KESTRUNE_VERSION_PATCH=${PROJECT_VERSION_PATCH}"
    INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}
    # windres names no dependencies of its own: a new icon or manifest must rebuild the resources.
    OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/icons/icon.ico;${CMAKE_CURRENT_FUNCTION_LIST_DIR}/kestrune.manifest")
endfunction()
