# Helpers shared by every module's CMakeLists.

# Warnings for our own code; third-party headers come in as SYSTEM includes.
function(ondrel_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wshadow -Wsuggest-override -Woverloaded-virtual
    -Wno-missing-field-initializers)
endfunction()

# A static library made of every source below DIR (one folder per concern),
# with the repository root as the include root: #include "OndrelCore/Playlist/Playlist.h".
function(ondrel_library target dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}")
  ondrel_warnings(${target})
endfunction()

# One test binary per module, made of every test source below tests/DIR.
# Tests see ONDREL_TEST_FIXTURES (tests/fixtures) and ONDREL_BINARY_DIR.
function(ondrel_test_suite target dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${dir}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/tests")
  target_compile_definitions(${target} PRIVATE
    ONDREL_TEST_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures"
    ONDREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ONDREL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  ondrel_warnings(${target})
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()

# One benchmark binary per module, made of every source below bench/DIR.
function(ondrel_bench target dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/bench/${dir}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARGN} benchmark::benchmark)
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}")
  ondrel_warnings(${target})
endfunction()
