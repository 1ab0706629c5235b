# The public key that content tags are encrypted with, compiled into the services library.
# VELMAR_CONTENT_TAG_PUBLIC_KEY names a PEM file holding an RSA public key of 1,024 bits (X.509
# subject-public-key-info form), the public half of the pair whose private half reads the tags.
# Unset, the build makes a development pair of its own in <build>/contenttag at configure time (as
# it makes its development code-signing certificate): never installed, never committed. The tests
# read tags back with its private half, VELMAR_CONTENT_TAG_PRIVATE_KEY.
include_guard(GLOBAL)

set(VELMAR_CONTENT_TAG_PUBLIC_KEY "" CACHE FILEPATH
    "PEM file of the RSA public key content tags are encrypted with (empty: a development pair in the build tree)")

set(_tag_dir "${PROJECT_BINARY_DIR}/contenttag")
if(VELMAR_CONTENT_TAG_PUBLIC_KEY)
  set(_tag_public "${VELMAR_CONTENT_TAG_PUBLIC_KEY}")
  set(VELMAR_CONTENT_TAG_PRIVATE_KEY "")
else()
  find_program(VELMAR_OPENSSL openssl REQUIRED)
  set(_tag_public "${_tag_dir}/ContentTagDevelopment.pub.pem")
  set(VELMAR_CONTENT_TAG_PRIVATE_KEY "${_tag_dir}/ContentTagDevelopment.key.pem")
  if(NOT EXISTS "${VELMAR_CONTENT_TAG_PRIVATE_KEY}" OR NOT EXISTS "${_tag_public}")
    file(MAKE_DIRECTORY "${_tag_dir}")
    execute_process(
      COMMAND "${VELMAR_OPENSSL}" genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024
              -out "${VELMAR_CONTENT_TAG_PRIVATE_KEY}"
      RESULT_VARIABLE _rc1)
    execute_process(
      COMMAND "${VELMAR_OPENSSL}" pkey -in "${VELMAR_CONTENT_TAG_PRIVATE_KEY}" -pubout -out "${_tag_public}"
      RESULT_VARIABLE _rc2)
    if(NOT _rc1 EQUAL 0 OR NOT _rc2 EQUAL 0)
      message(FATAL_ERROR "Could not make the development content-tag key pair in ${_tag_dir}")
    endif()
    file(CHMOD "${VELMAR_CONTENT_TAG_PRIVATE_KEY}" PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
endif()

file(READ "${_tag_public}" _tag_pem)
string(STRIP "${_tag_pem}" _tag_pem)
if(NOT _tag_pem MATCHES "^-----BEGIN PUBLIC KEY-----\n[A-Za-z0-9+/=\n]+\n-----END PUBLIC KEY-----$")
  message(FATAL_ERROR "${_tag_public} is not a PEM public key")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_tag_public}")
set(VELMAR_CONTENT_TAG_KEY_DIR "${_tag_dir}/include")
file(CONFIGURE OUTPUT "${VELMAR_CONTENT_TAG_KEY_DIR}/ContentTagPublicKey.h"
     CONTENT "#pragma once\n// Made by the build from ${_tag_public}.\nnamespace Velmar {\nnamespace Downloader {\nconstexpr char kContentTagPublicKey[] = R\"PEM(@_tag_pem@\n)PEM\";\n}\n}\n"
     @ONLY)
