# Code signing with the embedded-signature layout of oslayer/EmbeddedSignature.h.
#
# The build makes a development certificate of its own in <build>/signing (never installed, never
# committed) and signs the programs with it right after their last link step. Nothing may change a
# program file after that, strip included, or its signature no longer verifies.
#
#   velmar_sign_program(<target>)   signs the target's file after every link
#   trust                           copies the development certificate into <machine root>/trust
#
# Run as a script (cmake -P) it does one action:
#   -DVELMAR_SIGN_ACTION=sign  -DVELMAR_SIGN_FILE=<file> -DVELMAR_SIGN_CERT=<pem> -DVELMAR_SIGN_KEY=<pem>
#                              [-DVELMAR_OPENSSL=<openssl>]
#   -DVELMAR_SIGN_ACTION=trust -DVELMAR_SIGN_CERT=<pem>

# The trailer that ends a signed file: this text, then the signature size as 8 lower-case hex
# digits. oslayer/EmbeddedSignature.h reads the same layout.
set(VELMAR_SIGNATURE_MAGIC "VelmarSignature:")

function(_velmar_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _rc ERROR_VARIABLE _err OUTPUT_QUIET)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${_rc}): ${_err}")
  endif()
endfunction()

function(_velmar_sign_file file cert key openssl)
  set(_sig "${file}.sig.der")
  set(_trailer "${file}.sig.trailer")
  set(_signed "${file}.signed")
  # 1. A detached CMS signature over the whole file as linked.
  _velmar_run(${openssl} cms -sign -binary -nosmimecap -md sha256 -in "${file}"
              -signer "${cert}" -inkey "${key}" -outform DER -out "${_sig}")
  # 2. The trailer with the signature's size.
  file(SIZE "${_sig}" _size)
  math(EXPR _hex "${_size}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${_hex}" 2 -1 _hex)
  string(TOLOWER "${_hex}" _hex)
  string(LENGTH "${_hex}" _len)
  while(_len LESS 8)
    string(PREPEND _hex "0")
    math(EXPR _len "${_len} + 1")
  endwhile()
  file(WRITE "${_trailer}" "${VELMAR_SIGNATURE_MAGIC}${_hex}")
  # 3. Body, signature and trailer, put in place of the file in one rename.
  execute_process(COMMAND ${CMAKE_COMMAND} -E cat "${file}" "${_sig}" "${_trailer}"
                  OUTPUT_FILE "${_signed}" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "could not write ${_signed}")
  endif()
  file(CHMOD "${_signed}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(RENAME "${_signed}" "${file}")
  file(REMOVE "${_sig}" "${_trailer}")
endfunction()

# The machine root as the programs find it.
function(_velmar_machine_root out)
  if(NOT "$ENV{VELMAR_MACHINE_ROOT}" STREQUAL "")
    set(_root "$ENV{VELMAR_MACHINE_ROOT}")
  elseif(NOT "$ENV{XDG_DATA_HOME}" STREQUAL "")
    set(_root "$ENV{XDG_DATA_HOME}/velmar-machine")
  else()
    set(_root "$ENV{HOME}/.local/share/velmar-machine")
  endif()
  set(${out} "${_root}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  if(VELMAR_SIGN_ACTION STREQUAL "sign")
    if(NOT VELMAR_OPENSSL)
      set(VELMAR_OPENSSL openssl)
    endif()
    _velmar_sign_file("${VELMAR_SIGN_FILE}" "${VELMAR_SIGN_CERT}" "${VELMAR_SIGN_KEY}" "${VELMAR_OPENSSL}")
  elseif(VELMAR_SIGN_ACTION STREQUAL "trust")
    _velmar_machine_root(_root)
    file(MAKE_DIRECTORY "${_root}/trust")
    get_filename_component(_name "${VELMAR_SIGN_CERT}" NAME)
    file(COPY_FILE "${VELMAR_SIGN_CERT}" "${_root}/trust/${_name}")
    message(STATUS "Trusted ${_name} in ${_root}/trust")
  else()
    message(FATAL_ERROR "VELMAR_SIGN_ACTION must be sign or trust")
  endif()
  return()
endif()

include_guard(GLOBAL)

find_program(VELMAR_OPENSSL openssl REQUIRED)
set(VELMAR_SIGNING_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")
set(VELMAR_DEV_SIGNING_DIR "${PROJECT_BINARY_DIR}/signing")
set(VELMAR_DEV_CERTIFICATE "${VELMAR_DEV_SIGNING_DIR}/VelmarDevelopmentSigner.pem")
set(VELMAR_DEV_SIGNING_KEY "${VELMAR_DEV_SIGNING_DIR}/VelmarDevelopmentSigner.key")

# The development certificate carries the first accepted signer name.
set(_names_header "${PROJECT_SOURCE_DIR}/services/crypto/AcceptedSignerNames.h")
file(STRINGS "${_names_header}" _names REGEX "^    \"[^\"]+\",$")
list(GET _names 0 _dev_name)
string(REGEX REPLACE "^    \"([^\"]+)\",$" "\\1" VELMAR_DEV_SIGNER_NAME "${_dev_name}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_names_header}")

add_custom_command(
  OUTPUT "${VELMAR_DEV_CERTIFICATE}" "${VELMAR_DEV_SIGNING_KEY}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${VELMAR_DEV_SIGNING_DIR}"
  COMMAND ${VELMAR_OPENSSL} req -x509 -newkey rsa:2048 -nodes -days 3650
          -subj "/CN=${VELMAR_DEV_SIGNER_NAME}"
          -addext "keyUsage=critical,digitalSignature"
          -addext "extendedKeyUsage=codeSigning"
          -keyout "${VELMAR_DEV_SIGNING_KEY}" -out "${VELMAR_DEV_CERTIFICATE}"
  COMMAND chmod 600 "${VELMAR_DEV_SIGNING_KEY}"
  COMMENT "Creating the development code-signing certificate"
  VERBATIM)
add_custom_target(velmar_dev_certificate ALL
  DEPENDS "${VELMAR_DEV_CERTIFICATE}" "${VELMAR_DEV_SIGNING_KEY}")

add_custom_target(trust
  COMMAND ${CMAKE_COMMAND} -DVELMAR_SIGN_ACTION=trust "-DVELMAR_SIGN_CERT=${VELMAR_DEV_CERTIFICATE}"
          -P "${VELMAR_SIGNING_SCRIPT}"
  COMMENT "Trusting the development certificate in the machine root"
  VERBATIM)
add_dependencies(trust velmar_dev_certificate)

function(velmar_sign_program target)
  add_dependencies(${target} velmar_dev_certificate)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DVELMAR_SIGN_ACTION=sign "-DVELMAR_SIGN_FILE=$<TARGET_FILE:${target}>"
            "-DVELMAR_SIGN_CERT=${VELMAR_DEV_CERTIFICATE}" "-DVELMAR_SIGN_KEY=${VELMAR_DEV_SIGNING_KEY}"
            "-DVELMAR_OPENSSL=${VELMAR_OPENSSL}" -P "${VELMAR_SIGNING_SCRIPT}"
    COMMENT "Signing ${target}"
    VERBATIM)
endfunction()
