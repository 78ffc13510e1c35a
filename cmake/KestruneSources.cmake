# Each folder's library takes every .cpp of the folder except tests (*_test.cpp),
# fuzz targets (*_fuzz.cpp) and benchmarks, so adding a unit never touches CMake.
function(kestrune_sources out dir)
  cmake_parse_arguments(ARG "RECURSE" "" "EXCLUDE" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
  else()
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
  endif()
  list(FILTER found EXCLUDE REGEX "_(test|fuzz|bench)\\.cpp$")
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER found EXCLUDE REGEX "${pattern}")
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# kestrune_test_sources(OUT DIR [FLAT]): the *_test.cpp files under DIR (only DIR itself with FLAT).
function(kestrune_test_sources out dir)
  cmake_parse_arguments(ARG "FLAT" "" "" ${ARGN})
  if(ARG_FLAT)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  else()
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# kestrune_library(NAME SOURCES ... LIBS ...): a static library of the folder's
# sources, with the project root as include root and LIBS as public dependencies.
function(kestrune_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# kestrune_embed(TARGET INPUT OUTPUT NAMESPACE FUNCTION): compiles the bytes of INPUT into
# TARGET as `std::string_view NAMESPACE::FUNCTION()`, so assets such as injected script stay
# real files. Call it from the directory that defines TARGET.
function(kestrune_embed target input output namespace function)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DNAMESPACE=${namespace}
            -DFUNCTION=${function} -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    COMMENT "Embedding ${input}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/BuildValues.cmake)

# kestrune_build_values(NAME ENDPOINT url PUBKEY base64... [VERSION x.y.z] [SIGNED_MANIFEST bool]):
# an object library with the values a build chooses (src/build_values.h). PUBKEY takes one key or
# several (a CMake list), each the Base64 of a minisign public-key file. Every program links
# exactly one: the shipped one made from the cache variables, or a test build's own. VERSION
# defaults to the build's (KESTRUNE_VERSION: project()'s, or its override), SIGNED_MANIFEST to
# KESTRUNE_REQUIRE_SIGNED_MANIFEST.
function(kestrune_build_values name)
  cmake_parse_arguments(ARG "" "ENDPOINT;VERSION;SIGNED_MANIFEST" "PUBKEY" ${ARGN})
  if(NOT ARG_VERSION)
    set(ARG_VERSION ${KESTRUNE_VERSION})
  endif()
  if(NOT DEFINED ARG_SIGNED_MANIFEST)
    set(ARG_SIGNED_MANIFEST ${KESTRUNE_REQUIRE_SIGNED_MANIFEST})
  endif()
  kestrune_write_build_values(${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp "${ARG_ENDPOINT}" "${ARG_PUBKEY}" "${ARG_VERSION}"
                              ${ARG_SIGNED_MANIFEST})
  add_library(${name} OBJECT ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# kestrune_next_release(VERSION OUT_VAR): the release a test or the demo offers to a launcher of
# VERSION (MAJOR.MINOR.PATCH): the next minor version. The tests' other languages have the same rule in
# tests/support/versions.h and versions.py.
function(kestrune_next_release version out_var)
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "kestrune_next_release: '${version}' is not a version MAJOR.MINOR.PATCH")
  endif()
  math(EXPR minor "${CMAKE_MATCH_2} + 1")
  set(${out_var} ${CMAKE_MATCH_1}.${minor}.0 PARENT_SCOPE)
endfunction()
