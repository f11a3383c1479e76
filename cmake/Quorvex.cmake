# Shared helpers for the project's CMake files.

# quorvex_unity(<target>): batches the target's files when QV_UNITY is on.
function(quorvex_unity target)
  if(QV_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QV_UNITY_BATCH})
    # A batch includes its files as headers, so g++ takes a type of one file's
    # anonymous namespace used by a class of that file for one shared across
    # files.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

function(quorvex_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter $<$<BOOL:${QV_WERROR}>:-Werror>)
  # Through a precompiled header g++ 12 forgets that the standard library is a
  # system header and reports its own false out-of-bounds copies, overflows
  # and overlaps in std::string (inlined into our code) that it stays silent
  # about otherwise. Builds with QV_PCH=OFF keep these warnings.
  if(QV_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict)
  endif()
endfunction()

# quorvex_add_tests(<name> SOURCES <files...> LIBS <targets...> [UI] [SHOTS])
# One gtest executable per library; cases are discovered when ctest runs, not at
# build time, so a build never needs a display. SHOTS: a screenshot program,
# built with everything but left out of ctest; `cmake --build <build> --target
# shots` runs it.
function(quorvex_add_tests name)
  cmake_parse_arguments(ARG "UI;SHOTS" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  # A sanitizer build is for the suite: no screenshot programs.
  if(ARG_SHOTS AND QV_SANITIZE)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  quorvex_warnings(${name})
  # Each test file keeps its own names in a namespace named after the file,
  # so that files batched together do not see each other's helpers.
  quorvex_unity(${name})
  # Test code is compiled for the build's time, not its speed: in a sanitizer
  # build unoptimised (still instrumented; the libraries under test keep -O1),
  # which nearly halves the heaviest test files' compile time; elsewhere with
  # line tables only (backtraces keep their file and line), about 30 % less.
  if(QV_SANITIZE)
    target_compile_options(${name} PRIVATE -O0)
  else()
    target_compile_options(${name} PRIVATE -g1)
  endif()
  if(ARG_UI)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} quorvex_testsupport_ui GTest::gmock GTest::gtest Qt6::Test)
    if(quorvex_ui IN_LIST ARG_LIBS)
      quorvex_pch(${name} std json qt test qttest app)
    else()
      quorvex_pch(${name} std json qt test qttest)
    endif()
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} quorvex_testsupport GTest::gmock GTest::gtest_main)
    quorvex_pch(${name} std json test)
  endif()
  # Tests that drive the stand-in engine find it next to themselves.
  add_dependencies(${name} quorvex)
  if(ARG_SHOTS)
    if(NOT TARGET shots)
      add_custom_target(shots)
    endif()
    add_custom_target(${name}_run
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen NO_COLOR=1 $<TARGET_FILE:${name}>
      DEPENDS ${name}
      USES_TERMINAL)
    add_dependencies(shots ${name}_run)
    return()
  endif()
  # A test's own limit wins over ctest's --timeout: under a sanitizer every
  # test runs several times slower.
  if(QV_SANITIZE)
    set(_qv_test_timeout 900)
  else()
    set(_qv_test_timeout 300)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${_qv_test_timeout} ENVIRONMENT "QT_QPA_PLATFORM=offscreen;NO_COLOR=1")
endfunction()

# quorvex_add_library(<name> SOURCES <files...> LIBS <targets...> [DEFS <defs...>])
# A static library whose headers are included by their path from the repository
# root ("common/src/config.h"), so modules of different layers never collide.
function(quorvex_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;DEFS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    quorvex_warnings(${name})
    quorvex_unity(${name})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    if(ARG_DEFS)
      target_compile_definitions(${name} PRIVATE ${ARG_DEFS})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# quorvex_pch(<target> <set>...) precompiles the third-party headers of the
# named sets when QV_PCH is on: std, json, qt (Widgets and QCoro), test
# (gtest/gmock), qttest, http (cpp-httplib), app (the controller's header).
# Headers from outside the repository, but for one of ours that must come
# before Qt's and the controller's, which the pages, the controller's parts
# and the UI tests all include and which alone costs about as much as the
# rest of the set; a missing include hidden by them shows with QV_PCH=OFF.
function(quorvex_pch target)
  if(NOT QV_PCH)
    return()
  endif()
  set(headers "")
  foreach(set ${ARGN})
    if(set STREQUAL "std")
      list(APPEND headers <algorithm> <array> <atomic> <chrono> <filesystem> <functional> <map>
        <memory> <mutex> <optional> <set> <string> <string_view> <thread> <variant> <vector>)
    elseif(set STREQUAL "json")
      list(APPEND headers <nlohmann/json.hpp>)
    elseif(set STREQUAL "qt")
      # The stream header names a member `emit`, a macro of Qt's: it comes first.
      # Named as the sources include it (not by its absolute path), so the
      # precompiled header is the same file in every clone and the compiler
      # cache shares what was built with it.
      list(APPEND headers [["desktop/src/engine/stream.h"]])
      list(APPEND headers <QApplication> <QBoxLayout> <QLabel> <QObject> <QPainter> <QPointer>
        <QScrollArea> <QString> <QTimer> <QWidget> <QtConcurrent/QtConcurrent>
        <QCoro/QCoroTask> <QCoro/QCoroFuture>)
    elseif(set STREQUAL "test")
      list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
    elseif(set STREQUAL "qttest")
      list(APPEND headers <QTest> <QSignalSpy>)
    elseif(set STREQUAL "app")
      list(APPEND headers [["desktop/src/app/app.h"]])
    elseif(set STREQUAL "http")
      list(APPEND headers <httplib.h>)
    endif()
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
