# Compiler flags, sanitizers and the compiler cache shared by every target.

add_compile_options(-Wall -Wextra)
# In a unity batch GCC sees each source as an included file, so a type of one source that holds a
# type from that source's anonymous namespace reads as a header's type with internal parts.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()

if(VELMAR_SANITIZE AND VELMAR_TSAN)
  message(FATAL_ERROR "VELMAR_SANITIZE and VELMAR_TSAN cannot be combined")
endif()
# A clang sanitizer tree also builds the fuzzers (VELMAR_FUZZERS): every object gets libFuzzer's
# coverage hooks, which cost the tests little, and only the fuzz programs link libFuzzer itself
# (velmar_add_fuzzer). An undefined-behaviour finding aborts, so that libFuzzer keeps the input.
# Line tables are all a sanitizer report needs; full debug info made the test tree's compiles and
# links markedly slower (use a tree of your own for a debugger). The hooks leave out the table of
# each counter's code address: libFuzzer is guided by the counters and the comparisons alone, and
# the table, an address to relocate for every counter, made every process start of the tree load
# some 7 MB more (a third of a sanitizer program's start). Without it libFuzzer prints no "cov:"
# count (its "ft:" features remain) and offers no -print_coverage or -focus_function.
set(VELMAR_FUZZERS OFF)
if(VELMAR_SANITIZE)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND CMAKE_C_COMPILER_ID MATCHES "Clang")
    set(VELMAR_FUZZERS ON)
    add_compile_options(-fsanitize=fuzzer-no-link -fno-sanitize-coverage=pc-table -gline-tables-only)
    # The null and alignment checks, one at nearly every access through a pointer in unoptimised
    # code, stop the program in place (a trap instruction, which the address sanitizer reports as
    # "ILL" with the stack that names the file and line; cmake/SanitizerDefaults.cpp) instead of
    # calling the runtime with a record of the site: those records, each holding addresses to
    # relocate, were more than half of the libraries' writable data, which every process start
    # copies and relocates page by page. (GCC has no such option: a GCC tree reports them as before.)
    add_compile_options(-fsanitize-trap=alignment,null)
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Built with clang, not the function-type check of indirect calls (given after the checks it
  # takes out of): it gives every function the type information of its signature, exported
  # objects that every process start looks up by name, more than a third of the libraries' symbol
  # relocations. What it finds, a call through a pointer cast to another function type, this code
  # can meet only where it casts an entry point it looked up.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options(-fno-sanitize=function)
  endif()
  # Unoptimised: optimising the instrumented libraries more than doubled their compile, the largest
  # share of a cold build, for tests that mostly wait on processes, files and sockets. The code
  # whose speed the tests do feel is optimised where it is built (the support libraries, the log's
  # censor, netlib's arithmetic and ciphers); tests/CMakeLists.txt leaves the tests' own code
  # unoptimised too.
  add_compile_options(-O0)
endif()
# The sanitizer tree's programs are fixed-address executables: a process start then relocates only
# the shared libraries it loads (below), not also the program's own code and the test helpers
# linked into it, and its links are faster too. Release programs stay position-independent.
# Its shared libraries call their own functions directly, as Qt's libraries do, so that a process
# start looks none of those calls up by name. (The programs take a library function's address
# through the global offset table, so it is the library's own address too.) A library whose
# functions a program may replace with its own says VELMAR_INTERPOSABLE ON.
if(VELMAR_SANITIZE)
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
  add_link_options("$<$<AND:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>,$<NOT:$<BOOL:$<TARGET_PROPERTY:VELMAR_INTERPOSABLE>>>>:-Wl,-Bsymbolic-functions>")
endif()
# The product's libraries (VELMAR_LIBRARY_TYPE): shared in the sanitizer tree, static elsewhere.
# Linked statically, every one of the tree's ~200 test and fuzz programs held its own copy of the
# instrumented libraries, about 100 MB a program and 20 GB in all, and each link copied them again;
# shared, the libraries exist once. Release programs stay self-contained.
if(VELMAR_SANITIZE)
  set(VELMAR_LIBRARY_TYPE SHARED)
  # Initialised before the libraries that link it: a program's environment for them
  # (cmake/ProgramEnvironment.cpp, linked by the stand-in layer).
  add_library(velmar_program_environment SHARED ${CMAKE_CURRENT_LIST_DIR}/ProgramEnvironment.cpp)
else()
  set(VELMAR_LIBRARY_TYPE STATIC)
endif()
if(VELMAR_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# lld links the large sanitizer programs several times faster than the default linker. On one
# thread: the build already runs one link per core, and lld's own threads then cost a third more
# CPU time for no shorter link (a lone link takes as long either way).
find_program(VELMAR_LLD ld.lld)
if(VELMAR_LLD)
  add_link_options(-fuse-ld=lld -Wl,--threads=1)
endif()
# Every program of a sanitizer tree carries its sanitizer options (cmake/SanitizerDefaults.cpp).
if(VELMAR_SANITIZE OR VELMAR_TSAN)
  add_library(velmar_sanitizer_defaults OBJECT ${CMAKE_CURRENT_LIST_DIR}/SanitizerDefaults.cpp)
  # With ThreadSanitizer also its suppressions, in the product's programs too: the setup program
  # that a test runs meets Qt's threads as the tests do.
  if(VELMAR_TSAN)
    target_sources(velmar_sanitizer_defaults PRIVATE ${CMAKE_CURRENT_LIST_DIR}/TsanSuppressions.cpp)
  endif()
  # Programs only: the runtimes read the options from the program.
  link_libraries($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:velmar_sanitizer_defaults>)
endif()

# The compiler and the linker run with glibc's heap on transparent huge pages (where the kernel
# grants them on request, as with the "madvise" setting): each touches hundreds of megabytes once,
# and on 4 KiB pages that is tens of thousands of page faults a compile, which a virtual machine
# pays dearly for. Set through env, a far lighter start than cmake -E env.
find_program(VELMAR_ENV env REQUIRED)
set(_tool_env ${VELMAR_ENV} GLIBC_TUNABLES=glibc.malloc.hugetlb=1)
# One fixed cache folder, so that CI runs and developers on the same machine share it. Paths stay
# absolute: a precompiled header records where its headers were, so one made in another checkout
# must never be handed to this one.
find_program(VELMAR_CCACHE ccache)
set(_launcher ${_tool_env})
if(VELMAR_CCACHE)
  if(DEFINED ENV{VELMAR_CCACHE_DIR})
    set(_ccache_dir "$ENV{VELMAR_CCACHE_DIR}")
  else()
    set(_ccache_dir "/var/cache/velmar-ccache")
  endif()
  list(APPEND _launcher CCACHE_DIR=${_ccache_dir}
       CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
       CCACHE_DEPEND=true
       CCACHE_MAXSIZE=8G ${VELMAR_CCACHE})
endif()
set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
set(CMAKE_C_LINKER_LAUNCHER ${_tool_env})
set(CMAKE_CXX_LINKER_LAUNCHER ${_tool_env})
