# Helpers that keep the per-folder CMake files short.
#
# Sources are collected by glob (CONFIGURE_DEPENDS), so a new file in a library folder needs no
# edit of any CMake file.

include_guard(GLOBAL)

# add_subdirectory() for a top-level area once it has a CMakeLists.txt of its own.
function(velmar_add_area_subdirectory dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endfunction()

# Every source below the given folders (recursively).
function(velmar_glob_sources out)
  set(_all)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE _found CONFIGURE_DEPENDS
         ${dir}/*.cpp ${dir}/*.cc ${dir}/*.c ${dir}/*.h ${dir}/*.hpp ${dir}/*.qrc)
    list(APPEND _all ${_found})
  endforeach()
  set(${out} ${_all} PARENT_SCOPE)
endfunction()

# Qt's moc for a program only when its own sources (or the headers beside them) declare Qt objects
# or include a .moc file: the moc step and its compiled output are a fair share of a test
# program's build, and most tests need neither. The sources are read when CMake runs: when an
# existing file starts declaring Qt objects, rerun CMake once (an "undefined reference to vtable"
# at the link says that moc did not run).
function(velmar_automoc_if_needed target)
  # Decided once the folder's CMake file is done, so that sources added after the target count.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _velmar_automoc_decide [[${target}]])")
endfunction()

function(_velmar_automoc_decide target)
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  file(GLOB _headers ${_dir}/*.h ${_dir}/*.hpp)
  foreach(_file IN LISTS _sources _headers)
    get_filename_component(_file "${_file}" ABSOLUTE BASE_DIR "${_dir}")
    get_filename_component(_stem "${_file}" NAME_WLE)
    get_filename_component(_beside "${_file}" DIRECTORY)
    foreach(_candidate "${_file}" "${_beside}/${_stem}.h")
      if(EXISTS "${_candidate}")
        file(STRINGS "${_candidate}" _hits LIMIT_COUNT 1
             REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|#include +[\"<][^\">]*\\.moc[\">]")
        if(_hits)
          return()
        endif()
      endif()
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
endfunction()

# Precompiled headers for a Qt-based target.
function(velmar_qt_pch target)
  if(VELMAR_PCH)
    target_precompile_headers(${target} PRIVATE
      <QtCore/QObject> <QtCore/QString> <QtCore/QStringList> <QtCore/QByteArray>
      <QtCore/QVariant> <QtCore/QHash> <QtCore/QMap> <QtCore/QList> <QtCore/QVector>
      <QtCore/QDateTime> <QtCore/QFile> <QtCore/QDir> <QtCore/QMutex> <QtCore/QSharedPointer>
      <string> <vector> <memory> <mutex> <map> <functional>)
  endif()
endfunction()

# Precompiled headers for a plain C++ target.
function(velmar_std_pch target)
  if(VELMAR_PCH)
    target_precompile_headers(${target} PRIVATE
      <string> <vector> <memory> <mutex> <map> <unordered_map> <functional> <atomic> <cstring>
      <cstdint> <cstdio>)
  endif()
endfunction()

# A GoogleTest executable whose test names all begin with "<name>." so that
# `ctest -R <name>` selects them.
#   velmar_add_test(<name> SOURCES ... LIBS ... [MAIN core|gui|none] [ENV VAR=value ...]
#                   [TIMEOUT s] [LABELS ...] [SHARED_MACHINE_ROOT] [PRIVATE_LOOPBACK]
#                   [RESOURCE_LOCK lock ...] [PROPERTIES prop value ...] [ONE_PROCESS] [LINE_TABLES])
# PRIVATE_LOOPBACK: each process of the program (each case, under ctest) runs, with all it starts,
# in a network namespace of its own that holds only its loopback (helpers/PrivateLoopback.h), so
# that programs listening on the same fixed ports run side by side without a lock.
# ONE_PROCESS: ctest runs the program once, all its cases in that one process, as the single test
# "<name>.AllCases" (a case of it alone: `<name> --gtest_filter=Suite.Case`). A process start costs
# a sanitizer program a quarter of a CPU-second, more than many a case; say it only for a program
# whose cases share nothing through the process: each makes (and removes) the folders, roots and
# settings it uses and restores what it changes of the process (environment, umask, handlers),
# and no case relies on a first use in the process. Its TIMEOUT then bounds each case in the
# program, and each suite's set-up and tear-down (a main of the program's own runs its cases
# through VelmarTest::runAllTests, as ours do).
# LINE_TABLES: the program's own objects carry line tables in the sanitizer tree too, where test
# objects are otherwise built without (tests/CMakeLists.txt): for cases that read the program's own
# files and lines, from its crash reports or its call stacks.
# TIMEOUT (default 120 s) is the one time limit of each of its tests. PROPERTIES are further ctest
# properties of each test (e.g. FIXTURES_REQUIRED of a folder made by velmar_add_fixture_folder).
# MAIN core (default) runs the tests inside a QCoreApplication, gui inside a QApplication on the
# offscreen platform, x11 inside a QApplication on the X server in DISPLAY (xcb, shared OpenGL
# contexts; fails without DISPLAY), none leaves main() to the test's own sources.
# A folder of fixtures that `script` makes (given the folder) afresh once per ctest run, as the
# set-up step `name` of the tests that say PROPERTIES FIXTURES_REQUIRED <name>: programs whose
# every test is a process of its own then share one set of slow-to-make keys and certificates.
function(velmar_add_fixture_folder name script folder)
  add_test(NAME ${name} COMMAND sh -c "rm -rf \"$0\" && mkdir -p \"$0\" && bash \"$1\" \"$0\"" ${folder} ${script})
  set_tests_properties(${name} PROPERTIES FIXTURES_SETUP ${name} TIMEOUT 300)
endfunction()

function(velmar_add_test name)
  cmake_parse_arguments(T "SHARED_MACHINE_ROOT;PRIVATE_LOOPBACK;ONE_PROCESS;LINE_TABLES" "TIMEOUT;MAIN" "SOURCES;LIBS;ENV;LABELS;PROPERTIES;RESOURCE_LOCK" ${ARGN})
  if(NOT T_MAIN)
    set(T_MAIN core)
  endif()
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  velmar_automoc_if_needed(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} velmar_test_support GTest::gtest GTest::gmock)
  # The toolkit's web views, linked as the tests have always had them (UIToolkit/WebEngineModule.h).
  if("thinsetup" IN_LIST T_LIBS OR "uitoolkit" IN_LIST T_LIBS)
    velmar_link_web_engine_module(${name})
  endif()
  if(T_MAIN STREQUAL "core")
    target_link_libraries(${name} PRIVATE velmar_test_main)
  elseif(T_MAIN STREQUAL "gui")
    target_link_libraries(${name} PRIVATE velmar_test_main_gui)
  elseif(T_MAIN STREQUAL "x11")
    target_link_libraries(${name} PRIVATE velmar_test_main_x11)
  endif()
  if(VELMAR_PCH)
    target_precompile_headers(${name} REUSE_FROM velmar_test_support)
  endif()
  if(T_LINE_TABLES)
    get_target_property(_options ${name} COMPILE_OPTIONS)
    list(REMOVE_ITEM _options -g0)
    set_target_properties(${name} PROPERTIES COMPILE_OPTIONS "${_options}")
  endif()
  # The test's environment is compiled into the program (applied before main, without overriding
  # what the caller set), so that running a test program by hand behaves as under ctest. It is
  # applied ahead of every other static initialiser, the shared libraries' included (where the
  # libraries are shared, cmake/ProgramEnvironment.cpp applies it before they are initialised, and
  # the program's first initialiser applies it again: the C library puts back the environment the
  # program started with in between): some of them already ask the stand-in layer for known
  # folders, which then exist in the test's own machine root and never in the user's.
  # Each process gets a fresh output folder and machine root below <build>/test-out, removed when
  # it ends, unless the caller named them; a test that must see an earlier process's state says
  # SHARED_MACHINE_ROOT and gets <build>/test-out/<name>, kept between runs.
  set(_env VELMAR_SOURCE_DIR=${PROJECT_SOURCE_DIR}
           VELMAR_BINARY_DIR=${PROJECT_BINARY_DIR}
           QT_QPA_PLATFORM=offscreen
           ${T_ENV})
  # Read by the case runner of our test mains (helpers/CaseRunner.h); a main of the test's own
  # never reads them.
  if(VELMAR_CASE_RUNNER AND NOT T_ONE_PROCESS)
    list(APPEND _env VELMAR_CASE_PROCESSES=1 VELMAR_CASE_TIMEOUT=${T_TIMEOUT})
  elseif(T_ONE_PROCESS)
    list(APPEND _env VELMAR_CASE_TIMEOUT=${T_TIMEOUT})
  endif()
  set(_shared false)
  if(T_SHARED_MACHINE_ROOT)
    set(_shared true)
  endif()
  set(_env_src "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cpp")
  set(_body "// Generated by velmar_add_test.\n#include \"helpers/PrivateLoopback.h\"\n#include \"helpers/TestEnvironment.h\"\n#include <cstdio>\n#include <cstdlib>\n")
  string(APPEND _body "namespace {\nvoid applyEnvironment()\n{\n")
  foreach(_entry IN LISTS _env)
    string(FIND "${_entry}" "=" _eq)
    string(SUBSTRING "${_entry}" 0 ${_eq} _key)
    math(EXPR _vstart "${_eq} + 1")
    string(SUBSTRING "${_entry}" ${_vstart} -1 _value)
    string(REPLACE "\\" "\\\\" _value "${_value}")
    string(REPLACE "\"" "\\\"" _value "${_value}")
    string(APPEND _body "    setenv(\"${_key}\", \"${_value}\", 0);\n")
  endforeach()
  if(T_PRIVATE_LOOPBACK)
    # Before any thread starts, and once per test process: a fresh run of one case
    # (helpers/FreshProcess.h) stays on its parent's loopback, where the parent listens.
    string(APPEND _body "    if (!std::getenv(\"VELMAR_TEST_FRESH_PROCESS\") && !VelmarTest::enterPrivateLoopback())\n"
                        "        std::fputs(\"note: no loopback of the test's own (it needs root); using the machine's\\n\", stderr);\n")
  endif()
  string(APPEND _body "    VelmarTest::enterTestProcess(\"${PROJECT_BINARY_DIR}/test-out\", \"${name}\", ${_shared});\n")
  string(APPEND _body "}\n}\n"
    "extern \"C\" __attribute__((visibility(\"default\"))) void velmarProgramEnvironment()\n{\n"
    "    static bool applied = false;\n"
    "    if (applied) {\n        VelmarTest::restoreTestEnvironment();\n        return;\n    }\n"
    "    applied = true;\n    applyEnvironment();\n}\n"
    "namespace {\nstruct Environment {\n    Environment() { velmarProgramEnvironment(); }\n"
    "} environment __attribute__((init_priority(101)));\n}\n")
  file(CONFIGURE OUTPUT "${_env_src}" CONTENT "${_body}" @ONLY)
  target_sources(${name} PRIVATE "${_env_src}")
  if(TARGET velmar_program_environment)
    target_link_options(${name} PRIVATE LINKER:--export-dynamic-symbol=velmarProgramEnvironment)
  endif()
  set(_labels)
  if(T_LABELS)
    set(_labels LABELS "${T_LABELS}")
  endif()
  set_target_properties(${name} PROPERTIES VELMAR_TEST_TIMEOUT ${T_TIMEOUT}
    VELMAR_TEST_LABELS "${_labels}" VELMAR_TEST_PROPERTIES "${T_PROPERTIES}"
    VELMAR_TEST_LOCKS "${T_RESOURCE_LOCK}" VELMAR_TEST_ONE_PROCESS ${T_ONE_PROCESS})
  # Registered once the folder's CMake file is done, when its links (gtest's own main or not) are
  # known.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _velmar_register_test [[${name}]])")
endfunction()

# How ctest runs a test program. With VELMAR_CASE_RUNNER, a program whose main is one of ours
# (MAIN core, gui or x11, or gtest's own main, which is swapped for ours) is one ctest test: its
# main runs each case in a process of its own forked from the loaded program (helpers/CaseRunner.h), TIMEOUT being each
# case's limit. A case is as isolated as when ctest started the program once per case, without
# paying a program start (and a listing run) for each; the program's own limit only guards the
# runner. Locks and properties then hold for the whole program. Any other program is asked for its
# cases, and each becomes a ctest test ("<name>.<suite>.<case>").
function(_velmar_register_test name)
  get_target_property(_timeout ${name} VELMAR_TEST_TIMEOUT)
  get_target_property(_labels ${name} VELMAR_TEST_LABELS)
  get_target_property(_properties ${name} VELMAR_TEST_PROPERTIES)
  get_target_property(_locks ${name} VELMAR_TEST_LOCKS)
  get_target_property(_links ${name} LINK_LIBRARIES)
  get_target_property(_one_process ${name} VELMAR_TEST_ONE_PROCESS)
  if(_one_process)
    # Every main runs its cases through VelmarTest::runAllTests (ours, and a program's own main
    # alike), which bounds each case by TIMEOUT (helpers/CaseRunner.h): the program's limit only
    # guards the run.
    if("GTest::gtest_main" IN_LIST _links OR "GTest::Main" IN_LIST _links)
      list(TRANSFORM _links REPLACE "^GTest::(gtest_main|Main)$" velmar_test_main_plain)
      set_property(TARGET ${name} PROPERTY LINK_LIBRARIES "${_links}")
    endif()
    set(_timeout 3600)
    add_test(NAME ${name}.AllCases COMMAND ${name})
    set_tests_properties(${name}.AllCases PROPERTIES TIMEOUT ${_timeout} ${_labels} ${_properties})
    if(_locks)
      set_tests_properties(${name}.AllCases PROPERTIES RESOURCE_LOCK "${_locks}")
    endif()
    return()
  endif()
  set(_runner OFF)
  if(NOT VELMAR_CASE_RUNNER)
  elseif(_links MATCHES "velmar_test_main")
    set(_runner ON)
  elseif("GTest::gtest_main" IN_LIST _links OR "GTest::Main" IN_LIST _links)
    list(TRANSFORM _links REPLACE "^GTest::(gtest_main|Main)$" velmar_test_main_plain)
    set_property(TARGET ${name} PROPERTY LINK_LIBRARIES "${_links}")
    set(_runner ON)
  endif()
  if(_runner)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 3600 ${_labels} ${_properties})
    if(_locks)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${_locks}")
    endif()
    return()
  endif()
  # NO_PRETTY_VALUES: a parameterised test is named by its name generator (or index), never by
  # its parameter's printed bytes, so that names are the same in every build.
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${_timeout} ${_labels} ${_properties})
  # RESOURCE_LOCK a b ...: ctest runs no two tests that share a lock at once. A list does not
  # survive discovery's PROPERTIES (only its first entry would reach the tests), so the locks are
  # set by a script that ctest reads after it has listed the discovered tests.
  if(_locks)
    set(_locks_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_resource_locks.cmake")
    file(CONFIGURE OUTPUT "${_locks_script}" CONTENT
      "if(DEFINED ${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES RESOURCE_LOCK \"${_locks}\")\nendif()\n" @ONLY)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_locks_script}")
  endif()
endfunction()

# A Google Benchmark executable; built, never run by ctest.
function(velmar_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT B_SOURCES)
    file(GLOB B_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${B_SOURCES})
  velmar_automoc_if_needed(${name})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  if("thinsetup" IN_LIST B_LIBS OR "uitoolkit" IN_LIST B_LIBS)
    velmar_link_web_engine_module(${name})
  endif()
endfunction()

# Add every sub-folder below `dir` that holds a CMakeLists.txt (tests/ and bench/ mirror the tree).
function(velmar_add_subdirectories_below dir)
  file(GLOB_RECURSE _lists CONFIGURE_DEPENDS ${dir}/*/CMakeLists.txt)
  list(SORT _lists)
  foreach(_l IN LISTS _lists)
    get_filename_component(_d ${_l} DIRECTORY)
    add_subdirectory(${_d})
  endforeach()
endfunction()

# A libFuzzer program <name>_fuzzer (clang sanitizer trees only, see VELMAR_FUZZERS) from sources
# that define LLVMFuzzerTestOneInput; the target velmar_fuzzers builds them all. Its seed corpus is
# the folder fuzz/corpus/<name>/, which must exist; scripts/fuzz.sh never writes to it.
#   velmar_add_fuzzer(<name> SOURCES ... LIBS ...)
function(velmar_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  set(_corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  if(NOT IS_DIRECTORY ${_corpus})
    message(FATAL_ERROR "velmar_add_fuzzer(${name}): no seed corpus in ${_corpus}")
  endif()
  add_executable(${name}_fuzzer ${F_SOURCES})
  velmar_automoc_if_needed(${name}_fuzzer)
  target_link_libraries(${name}_fuzzer PRIVATE ${F_LIBS})
  if(VELMAR_PCH)
    target_precompile_headers(${name}_fuzzer REUSE_FROM velmar_fuzz_support)
  endif()
  target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
  target_include_directories(${name}_fuzzer PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
  target_compile_definitions(${name}_fuzzer PRIVATE VELMAR_FUZZ_DATA="${PROJECT_SOURCE_DIR}/fuzz/data")
  if(NOT TARGET velmar_fuzzers)
    add_custom_target(velmar_fuzzers)
  endif()
  add_dependencies(velmar_fuzzers ${name}_fuzzer)
endfunction()
