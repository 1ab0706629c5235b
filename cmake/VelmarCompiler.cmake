# Compiler flags, sanitizers and the compiler cache shared by every target.

add_compile_options(-Wall -Wextra)

if(VELMAR_SANITIZE AND VELMAR_TSAN)
  message(FATAL_ERROR "VELMAR_SANITIZE and VELMAR_TSAN cannot be combined")
endif()
if(VELMAR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VELMAR_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# Fuzz builds: every object gets libFuzzer's coverage hooks and both sanitizers; only the fuzz
# programs link libFuzzer itself (velmar_add_fuzzer). An undefined-behaviour finding aborts, so
# that libFuzzer keeps the input.
if(VELMAR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELMAR_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  if(VELMAR_SANITIZE OR VELMAR_TSAN)
    message(FATAL_ERROR "VELMAR_FUZZ brings its own sanitizers; leave VELMAR_SANITIZE and VELMAR_TSAN off")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# One fixed cache folder, so that CI runs and developers on the same machine share it. Paths are
# hashed relative to the checkout, so two checkouts of the tree (worktrees, CI's clone) share hits.
find_program(VELMAR_CCACHE ccache)
if(VELMAR_CCACHE)
  if(DEFINED ENV{VELMAR_CCACHE_DIR})
    set(_ccache_dir "$ENV{VELMAR_CCACHE_DIR}")
  else()
    set(_ccache_dir "/var/cache/velmar-ccache")
  endif()
  set(_launcher ${CMAKE_COMMAND} -E env CCACHE_DIR=${_ccache_dir}
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_MAXSIZE=8G CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=true ${VELMAR_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()
