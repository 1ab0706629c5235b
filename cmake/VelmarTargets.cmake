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
#                   [TIMEOUT s] [LABELS ...])
# MAIN core (default) runs the tests inside a QCoreApplication, gui inside a QApplication on the
# offscreen platform, none leaves main() to the test's own sources.
function(velmar_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT;MAIN" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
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
  target_link_libraries(${name} PRIVATE ${T_LIBS} velmar_test_support GTest::gtest GTest::gmock)
  if(T_MAIN STREQUAL "core")
    target_link_libraries(${name} PRIVATE velmar_test_main)
  elseif(T_MAIN STREQUAL "gui")
    target_link_libraries(${name} PRIVATE velmar_test_main_gui)
  endif()
  if(VELMAR_PCH)
    target_precompile_headers(${name} REUSE_FROM velmar_test_support)
  endif()
  set(_env VELMAR_TEST_OUT=${PROJECT_BINARY_DIR}/test-out
           VELMAR_SOURCE_DIR=${PROJECT_SOURCE_DIR}
           VELMAR_BINARY_DIR=${PROJECT_BINARY_DIR}
           QT_QPA_PLATFORM=offscreen
           ${T_ENV})
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${_env}" LABELS "${T_LABELS}")
endfunction()

# A Google Benchmark executable; built, never run by ctest.
function(velmar_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT B_SOURCES)
    file(GLOB B_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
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
