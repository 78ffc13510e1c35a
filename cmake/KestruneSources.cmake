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

function(kestrune_test_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*_test.cpp)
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
