# The four kinds of key the signing commands' tests sign with, made once per test run: by the
# release tool or by minisign, with a password or without, and the password beside them.
# A password's key derivation at minisign's cost takes a gigabyte and seconds; made here, each
# key is derived once, not once in every test process.
# cmake -DTOOL=kestrune-release -DMINISIGN=minisign -DDIR=folder -P make_signing_keys.cmake
foreach(variable TOOL MINISIGN DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "make_signing_keys.cmake needs -D${variable}=")
  endif()
endforeach()

set(password "correct horse ✓")
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
file(WRITE ${DIR}/password "${password}\n")
# minisign without a terminal reads the password and its confirmation from its input.
file(WRITE ${DIR}/.typed "${password}\n${password}\n")

function(make_key)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${DIR} INPUT_FILE ${DIR}/.typed
                  OUTPUT_QUIET ERROR_VARIABLE failure RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${result} ${failure}")
  endif()
endfunction()
make_key(${TOOL} keygen --secret-key tool-pw.key --public-key tool-pw.pub --password-file password)
make_key(${TOOL} keygen --secret-key tool-plain.key --public-key tool-plain.pub --unencrypted)
make_key(${MINISIGN} -G -p minisign-pw.pub -s minisign-pw.key)
make_key(${MINISIGN} -G -W -p minisign-plain.pub -s minisign-plain.key)
file(REMOVE ${DIR}/.typed)
