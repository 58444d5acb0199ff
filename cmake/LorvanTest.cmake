# Test registration. Every *_test.cc becomes its own GoogleTest program whose
# cases are registered with CTest and labelled: unit, browser (needs
# Chromium), gl (EGL surfaceless) or slow.
include(GoogleTest)

# lorvan_add_test(<file_test.cc> [LIBS ...] [LABELS ...] [TIMEOUT s])
function(lorvan_add_test file)
  cmake_parse_arguments(T "" "TIMEOUT" "LIBS;LABELS;SOURCES" ${ARGN})
  get_filename_component(stem ${file} NAME_WE)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  string(REPLACE "-" "_" prefix "${prefix}")
  set(name ${prefix}_${stem})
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
