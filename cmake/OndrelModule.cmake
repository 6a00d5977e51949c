# Helpers shared by every module's CMakeLists.

# Warnings for our own code; third-party headers come in as SYSTEM includes.
function(ondrel_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wshadow -Wsuggest-override -Woverloaded-virtual
    -Wno-missing-field-initializers)
endfunction()

# The standard headers that most sources include, compiled once per library (precompiled header).
set(ONDREL_STD_PCH
  <algorithm> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex> <optional>
  <string> <string_view> <vector>)
# Boost.Asio's coroutine headers, parsed by most of orvex's and the Spotify plugin's sources.
set(ONDREL_ASIO_PCH
  <boost/asio/awaitable.hpp> <boost/asio/use_awaitable.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/post.hpp> <boost/asio/steady_timer.hpp> <boost/asio/this_coro.hpp>
  <boost/asio/experimental/awaitable_operators.hpp>)

# Sources compiled in batches, several to one unit: the templates they share (the test framework,
# Asio's coroutines, the JSON library) are then instantiated once per batch instead of once per
# source. Names local to a source (anonymous namespaces) must differ between the sources of a
# target. A source with its own compile definitions is compiled alone.
set(ONDREL_UNITY_BATCH 8 CACHE STRING "Sources compiled as one unit in the batched targets")
function(ondrel_unity_build)
  set_target_properties(${ARGN} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ONDREL_UNITY_BATCH})
endfunction()
# Test sources share more of what they include (the test framework, the fixtures, the modules'
# headers) and are compiled at -O1: twice as many go to a unit, which cuts about a quarter of
# their compile time for about 1.5 GB of memory per unit.
set(ONDREL_TEST_UNITY_BATCH 16 CACHE STRING "Test sources compiled as one unit")

# A static library made of every source below DIR (one folder per concern),
# with the repository root as the include root: #include "Platform/Audio/AudioFile.h".
function(ondrel_library target dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}")
  ondrel_warnings(${target})
  ondrel_unity_build(${target})
  target_precompile_headers(${target} PRIVATE ${ONDREL_STD_PCH})
  file(RELATIVE_PATH root "${CMAKE_SOURCE_DIR}" "${dir}")
  ondrel_layer_root(${target} "${root}")
endfunction()

# Layers. Every library says which folder of the tree is its own (its include root, such as
# "Platform/Audio"); the folder libraries of the application and the engine also say which libraries
# they build on. One include root serves the whole tree, so the compiler takes any #include: the
# check below (cmake/check_layers.py) fails the build when a source of a folder library includes a
# header of a library that the folder does not build on, directly or through the libraries it
# names.

# ondrel_layer_root(TARGET ROOT): TARGET's headers are those below ROOT (relative to the tree).
function(ondrel_layer_root target root)
  set_property(GLOBAL APPEND PROPERTY ONDREL_LAYER_TARGETS ${target})
  set_property(TARGET ${target} PROPERTY ONDREL_LAYER_ROOT "${root}")
endfunction()

# ondrel_folder_library(MODULE FOLDER [DEPENDS <library>...]): the static library MODULE_FOLDER made
# of the sources below MODULE/FOLDER, linking the libraries it builds on. A DEPENDS entry that names
# another folder of MODULE means that folder's library. The folder's sources and headers are checked
# against what it declares.
function(ondrel_folder_library module folder)
  cmake_parse_arguments(arg "" "" "DEPENDS" ${ARGN})
  set(target ${module}_${folder})
  set(dir "${CMAKE_SOURCE_DIR}/${module}/${folder}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS "${dir}/*.h")
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}")
  ondrel_warnings(${target})
  ondrel_unity_build(${target})
  set(depends)
  foreach(dependency ${arg_DEPENDS})
    if(IS_DIRECTORY "${CMAKE_SOURCE_DIR}/${module}/${dependency}")
      list(APPEND depends ${module}_${dependency})
    else()
      list(APPEND depends ${dependency})
    endif()
  endforeach()
  target_link_libraries(${target} PUBLIC ${depends})
  ondrel_layer_root(${target} "${module}/${folder}")
  set_property(GLOBAL APPEND PROPERTY ONDREL_LAYER_CHECKED ${target})
  set_property(GLOBAL APPEND PROPERTY ONDREL_LAYER_FILES ${sources} ${headers})
  get_property(started GLOBAL PROPERTY ONDREL_LAYER_CHECK_DEFERRED)
  if(NOT started)
    set_property(GLOBAL PROPERTY ONDREL_LAYER_CHECK_DEFERRED TRUE)
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL ondrel_layer_check)")
  endif()
endfunction()

# Run when the whole project is configured: writes every library's root and what it builds on to
# layers.json, and adds the check, which the target ondrel_layers (part of every build; the player
# depends on it) runs again whenever a checked source or header, the table or the script changes.
function(ondrel_layer_check)
  if(ONDREL_SANITIZER_BUILD)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY ONDREL_LAYER_TARGETS)
  get_property(checked GLOBAL PROPERTY ONDREL_LAYER_CHECKED)
  get_property(files GLOBAL PROPERTY ONDREL_LAYER_FILES)
  set(entries)
  foreach(target ${targets})
    get_property(root TARGET ${target} PROPERTY ONDREL_LAYER_ROOT)
    get_property(links TARGET ${target} PROPERTY LINK_LIBRARIES)
    set(depends)
    foreach(link ${links})
      if(link IN_LIST targets)
        list(APPEND depends "\"${link}\"")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES depends)
    list(JOIN depends ", " depends)
    if(target IN_LIST checked)
      set(check true)
    else()
      set(check false)
    endif()
    list(APPEND entries "  \"${target}\": {\"root\": \"${root}\", \"checked\": ${check}, \"depends\": [${depends}]}")
  endforeach()
  list(JOIN entries ",\n" entries)
  set(table "${CMAKE_BINARY_DIR}/layers/layers.json")
  # Written only when it changes, so that a new configure does not run the check again.
  file(GENERATE OUTPUT "${table}" CONTENT "{\n${entries}\n}\n")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(stamp "${CMAKE_BINARY_DIR}/layers/checked.stamp")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/cmake/check_layers.py"
            --table "${table}" --source-dir "${CMAKE_SOURCE_DIR}" --stamp "${stamp}"
    DEPENDS "${CMAKE_SOURCE_DIR}/cmake/check_layers.py" "${table}" ${files}
    COMMENT "Checking the includes of the folder libraries against the libraries they build on"
    VERBATIM)
  add_custom_target(ondrel_layers ALL DEPENDS "${stamp}")
  if(TARGET Ondrel)
    add_dependencies(Ondrel ondrel_layers)
  endif()
endfunction()

# Where a test or benchmark finds the source tree, the build tree and built programs: ondrel_test_paths
# (TARGET NAME VALUE...) defines each NAME as the string VALUE (generator expressions allowed) in a
# header of the target's own, "OndrelTestPaths.h", written when the whole project is configured.
# These paths differ between checkouts; kept off the compiler's command line, they make only the
# sources that include the header miss the compiler cache in a new checkout, not every test source.
function(ondrel_test_paths target)
  get_property(started TARGET ${target} PROPERTY ONDREL_TEST_PATHS SET)
  if(NOT started)
    target_include_directories(${target} PRIVATE "${CMAKE_BINARY_DIR}/test-paths/${target}")
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL ondrel_write_test_paths [[${target}]])")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY ONDREL_TEST_PATHS ${ARGN})
endfunction()

function(ondrel_write_test_paths target)
  get_property(pairs TARGET ${target} PROPERTY ONDREL_TEST_PATHS)
  set(content "// Written by CMake: where this build's sources, fixtures and programs lie.\n#pragma once\n")
  while(pairs)
    list(POP_FRONT pairs name value)
    string(APPEND content "#define ${name} \"${value}\"\n")
  endwhile()
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/test-paths/${target}/OndrelTestPaths.h" CONTENT "${content}")
endfunction()

# Headers that nearly every test source includes, compiled once per test binary (precompiled header)
# rather than once per source; PCH <header>... adds a binary's own heavy headers (Qt, Boost).
set(ONDREL_TEST_PCH
  <gtest/gtest.h> <gmock/gmock.h>
  <algorithm> <atomic> <chrono> <cstdint> <cstring> <filesystem> <fstream> <functional> <map>
  <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <thread> <vector>)

# Test sources are compiled at -O1: the code under test comes optimised from its libraries, and the
# tests' own code (assertions, fixtures) gains nothing from -O2 but compile time. Sibling calls stay
# on as at -O2: coroutines that a test instantiates hand control on by symmetric transfer, which
# needs the tail call to run in constant stack.
function(ondrel_test_options target)
  target_compile_options(${target} PRIVATE -O1 -foptimize-sibling-calls)
  target_precompile_headers(${target} PRIVATE ${ONDREL_TEST_PCH} ${ARGN})
endfunction()

# The test suites that need a real X server or sound server (ONDREL_SUITES_x11, _sound and
# _x11_sound), read from which test helpers their sources include when the project is configured.
macro(ondrel_real_server_suites)
  if(NOT DEFINED ONDREL_SUITES_x11)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    execute_process(COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/cmake/real_server_suites.py"
                            "${CMAKE_SOURCE_DIR}"
                    OUTPUT_FILE "${CMAKE_BINARY_DIR}/real-server-suites.cmake" COMMAND_ERROR_IS_FATAL ANY)
    include("${CMAKE_BINARY_DIR}/real-server-suites.cmake")
  endif()
endmacro()

# One test binary per module, made of every test source below tests/DIR.
# Its sources find ONDREL_TEST_FIXTURES (tests/fixtures), ONDREL_SOURCE_DIR and ONDREL_BINARY_DIR in
# "OndrelTestPaths.h".
# SERIAL names a gtest filter of cases that ctest runs alone (real-time sound that a machine busy
# with other tests would break up). LOCKED names a gtest filter of cases that hold the ctest
# resource lock LOCK while they run (cases that bind one fixed port, for example).
function(ondrel_test_suite target dir)
  cmake_parse_arguments(arg "" "SERIAL;LOCKED;LOCK;SERIAL_LABELS;LOCKED_LABELS" "PCH" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${dir}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${arg_UNPARSED_ARGUMENTS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/tests")
  ondrel_test_paths(${target}
    ONDREL_TEST_FIXTURES "${CMAKE_SOURCE_DIR}/tests/fixtures"
    ONDREL_SOURCE_DIR "${CMAKE_SOURCE_DIR}"
    ONDREL_BINARY_DIR "${CMAKE_BINARY_DIR}")
  ondrel_warnings(${target})
  ondrel_test_options(${target} ${arg_PCH})
  ondrel_unity_build(${target})
  set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${ONDREL_TEST_UNITY_BATCH})
  # Each filtered group is discovered on its own; the other cases leave those groups out. Cases
  # that need a real X server or sound server carry the labels x11 and sound (the run retries only
  # those, once); SERIAL_LABELS and LOCKED_LABELS name the labels of those groups.
  ondrel_real_server_suites()
  set(apart "")
  if(arg_SERIAL)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${arg_SERIAL}"
      PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE LABELS "${arg_SERIAL_LABELS}")
    list(APPEND apart "${arg_SERIAL}")
  endif()
  if(arg_LOCKED)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${arg_LOCKED}"
      PROPERTIES TIMEOUT 300 RESOURCE_LOCK "${arg_LOCK}" LABELS "${arg_LOCKED_LABELS}")
    list(APPEND apart "${arg_LOCKED}")
  endif()
  set(real "")
  foreach(group x11 sound x11_sound)
    set(patterns "")
    foreach(suite ${ONDREL_SUITES_${group}})
      list(APPEND patterns "${suite}.*" "*/${suite}.*" "${suite}/*")
    endforeach()
    if(NOT patterns)
      continue()
    endif()
    list(APPEND real ${patterns})
    list(JOIN patterns ":" positive)
    set(filter "${positive}")
    if(apart)
      list(JOIN apart ":" negative)
      set(filter "${positive}-${negative}")
    endif()
    # A list cannot pass through the discovery's properties: the cases that need both servers get
    # their second label from a script that ctest runs after the discovery.
    string(REPLACE "_" ";" labels "${group}")
    list(GET labels 0 first)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${filter}"
      TEST_LIST ${target}_${group}_tests PROPERTIES TIMEOUT 300 LABELS "${first}")
    if(group STREQUAL "x11_sound")
      set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_x11_sound_labels.cmake")
      file(WRITE "${script}" "if(${target}_x11_sound_tests)\n  set_tests_properties(\${${target}_x11_sound_tests} PROPERTIES LABELS \"x11;sound\")\nendif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
    endif()
  endforeach()
  list(APPEND apart ${real})
  if(apart)
    list(JOIN apart ":" apart)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "-${apart}"
      PROPERTIES TIMEOUT 300)
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# One benchmark binary per module, made of every source below bench/DIR. Benchmarks are built by
# the target `benchmarks`, not by a plain build (the tests' build): a benchmark that a test runs is
# put back into the plain build where the test is added.
function(ondrel_bench target dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/bench/${dir}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${target} EXCLUDE_FROM_ALL ${sources})
  if(NOT TARGET benchmarks)
    add_custom_target(benchmarks)
  endif()
  add_dependencies(benchmarks ${target})
  target_link_libraries(${target} PRIVATE ${ARGN} benchmark::benchmark)
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}")
  ondrel_warnings(${target})
  ondrel_unity_build(${target})
endfunction()
