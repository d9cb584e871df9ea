# tessiva_layer(NAME LIBS ...) makes the static library tessiva_NAME from every
# source file in src/NAME, linked against LIBS. Adding a file to a layer needs no
# change here.
function(tessiva_layer name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  add_library(tessiva_${name} STATIC ${sources})
  target_include_directories(tessiva_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tessiva_${name} PUBLIC ${ARG_LIBS} PRIVATE tessiva_warnings)
endfunction()

# tessiva_unit_tests(NAME LIBS ...) makes the test program unit_NAME from every
# test file in tests/unit/NAME and registers each of its tests with CTest.
function(tessiva_unit_tests name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/unit/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(unit_${name} ${sources})
  target_include_directories(unit_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/unit)
  target_link_libraries(unit_${name} PRIVATE ${ARG_LIBS} tessiva_test_support GTest::gtest GTest::gtest_main
                                             tessiva_warnings)
  # glibc fills every freed block with a pattern and caches none for reuse, so that code
  # reading freed memory (slang's, which the sanitizers do not see into) goes wrong at
  # once instead of by chance.
  gtest_discover_tests(unit_${name} DISCOVERY_TIMEOUT 60 PROPERTIES
    ENVIRONMENT "TESSIVA_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures"
    ENVIRONMENT_MODIFICATION "GLIBC_TUNABLES=set:glibc.malloc.perturb=165:glibc.malloc.tcache_count=0")
endfunction()
