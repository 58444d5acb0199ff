# Test registration. Every *_test.cc becomes its own GoogleTest program whose
# cases are registered with CTest and labelled: unit, browser (needs
# Chromium), gl (EGL surfaceless) or slow.
#
# One way across the tree: every test file goes through lorvan_add_test,
# directly or through lorvan_add_tests' glob, which records it. At the end of
# the configure lorvan_check_test_files() fails, naming the file, for any
# *_test.cc of the tree that no call registered (a test written but never
# built or run). Files under testing/ or testdata/ are test support or
# fixtures, not tests.
include(GoogleTest)

# lorvan_add_test(<file_test.cc> [LIBS ...] [LABELS ...] [TIMEOUT s])
function(lorvan_add_test file)
  cmake_parse_arguments(T "" "TIMEOUT" "LIBS;LABELS;SOURCES" ${ARGN})
  get_filename_component(stem ${file} NAME_WE)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  string(REPLACE "-" "_" prefix "${prefix}")
  set(name ${prefix}_${stem})
  get_filename_component(path ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY LORVAN_REGISTERED_TEST_FILES ${path})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${file} ${T_SOURCES})
  if(LORVAN_TSAN)
    target_sources(${name} PRIVATE
                   ${CMAKE_SOURCE_DIR}/base/testing/tsan_suppressions.cc)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main
                        Threads::Threads)
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # One value per property: discovered tests cannot carry a ;-list.
  gtest_discover_tests(${name}
    TEST_PREFIX "${rel}/"
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
               ENVIRONMENT "LORVAN_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
               ENVIRONMENT_MODIFICATION "LORVAN_BUILD_DIR=set:${CMAKE_BINARY_DIR}")
endfunction()

# lorvan_add_tests([LIBS ...] [LABELS ...] [EXCLUDE files...])
# Registers every *_test.cc of the folder not excluded (those are registered
# one by one with their own labels). The files are globbed, not listed, so a
# test written in any folder is never left out of ctest by a forgotten line.
function(lorvan_add_tests)
  cmake_parse_arguments(T "" "TIMEOUT" "LIBS;LABELS;EXCLUDE" ${ARGN})
  file(GLOB tests RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  foreach(t IN LISTS tests)
    if(t IN_LIST T_EXCLUDE)
      continue()
    endif()
    set(extra)
    if(T_TIMEOUT)
      set(extra TIMEOUT ${T_TIMEOUT})
    endif()
    lorvan_add_test(${t} LIBS ${T_LIBS} LABELS ${T_LABELS} ${extra})
  endforeach()
endfunction()

# lorvan_check_test_files()
# Called once, after every folder is added. Build trees inside the source
# tree (a folder holding CMakeCache.txt) and .git are not searched.
function(lorvan_check_test_files)
  get_property(registered GLOBAL PROPERTY LORVAN_REGISTERED_TEST_FILES)
  file(GLOB entries LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/*)
  set(missing)
  foreach(entry IN LISTS entries)
    get_filename_component(base ${entry} NAME)
    if(NOT IS_DIRECTORY ${entry} OR base STREQUAL ".git" OR
       EXISTS ${entry}/CMakeCache.txt OR entry STREQUAL CMAKE_BINARY_DIR)
      continue()
    endif()
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${entry}/*_test.cc)
    foreach(path IN LISTS found)
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${path})
      if(rel MATCHES "(^|/)(testing|testdata)/" OR path IN_LIST registered)
        continue()
      endif()
      list(APPEND missing ${rel})
    endforeach()
  endforeach()
  file(GLOB top CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/*_test.cc)
  foreach(path IN LISTS top)
    if(NOT path IN_LIST registered)
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${path})
      list(APPEND missing ${rel})
    endif()
  endforeach()
  if(missing)
    list(SORT missing)
    list(JOIN missing "\n  " names)
    message(FATAL_ERROR "test files that no test target registers (register "
            "each with lorvan_add_test or lorvan_add_tests in its folder's "
            "CMakeLists.txt):\n  ${names}")
  endif()
endfunction()
