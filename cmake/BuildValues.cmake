# kestrune_write_build_values(OUTPUT ENDPOINT PUBKEYS VERSION SIGNED_MANIFEST): writes the source of
# one program's build values (src/build_values.h) from src/build_values.cpp.in; PUBKEYS is one key
# or a CMake list of them, each the Base64 of a minisign public-key file; SIGNED_MANIFEST a boolean. Used while configuring
# (kestrune_build_values() in KestruneSources.cmake) and, for values that change without a new
# configuration (the demo's, made afresh by each run), as a script at build time:
#   cmake -DVALUES=values.json -DVERSION=x.y.z -DOUTPUT=file.cpp -P BuildValues.cmake
# where values.json is {"endpoint": "...", "pubkey": "...", "signedManifest": true|false}.
set(KESTRUNE_BUILD_VALUES_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/../src/build_values.cpp.in)

function(kestrune_write_build_values output endpoint pubkey_list version signed_manifest)
  if(NOT pubkey_list)
    message(FATAL_ERROR "${output}: at least one public key is needed")
  endif()
  foreach(value IN ITEMS "${endpoint}" "${version}" ${pubkey_list})
    if(value MATCHES "[\"\\\\\n]")
      message(FATAL_ERROR "${output}: a value may not contain quotes, backslashes or line breaks: ${value}")
    endif()
  endforeach()
  get_filename_component(name ${output} NAME_WE)
  list(JOIN pubkey_list "\", \"" pubkeys)
  list(LENGTH pubkey_list pubkey_count)
  if(signed_manifest)
    set(require_signed_manifest true)
  else()
    set(require_signed_manifest false)
  endif()
  configure_file(${KESTRUNE_BUILD_VALUES_TEMPLATE} ${output} @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  file(READ ${VALUES} values)
  string(JSON endpoint GET ${values} endpoint)
  string(JSON pubkey GET ${values} pubkey)
  string(JSON signed_manifest GET ${values} signedManifest)
  kestrune_write_build_values(${OUTPUT} "${endpoint}" "${pubkey}" "${VERSION}" ${signed_manifest})
endif()
