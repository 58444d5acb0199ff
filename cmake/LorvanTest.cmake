# Test registration. Every *_test.cc becomes its own GoogleTest program whose
# cases are registered with CTest and labelled: unit, browser (needs
# Chromium), gl (EGL surfaceless) or slow.
#
# One way across the tree: every test file goes through lorvan_add_test,
# directly or through lorvan_add_tests' glob, and every fuzz target's files
# through lorvan_add_fuzzer (LorvanFuzz.cmake); both record them. At the end
# of the configure lorvan_check_test_files() fails, naming the file, for any
# source of the tree that is a test by its name (*_test.cc) or by what it
# holds (a TEST, TEST_F or TEST_P case, or LLVMFuzzerTestOneInput) and that
# no test program or fuzz target builds: a test written but never built or
# run, wherever it lies and whatever it is called.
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
  set(owned ${path})
  foreach(source IN LISTS T_SOURCES)
    get_filename_component(source ${source} ABSOLUTE
                           BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND owned ${source})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY LORVAN_REGISTERED_TEST_FILES ${owned})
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

# The file names the check reads (LorvanSourceForms.cmake), and what makes a
# file a test by its contents: a GoogleTest case, its name and "(" apart by
# blanks, line breaks or comments as the compiler allows, or a libFuzzer
# entry point.
include(LorvanSourceForms)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_LIST_DIR}/source-forms.txt)
set(LORVAN_TEST_CASE_REGEX
    "TEST(_F|_P)?([ \t\r\n]|/\\*([^*]|\\*+[^*/])*\\*+/|//[^\n]*\n)*\\(")
set(LORVAN_FUZZ_ENTRY_REGEX "LLVMFuzzerTestOneInput")

# lorvan_check_test_files()
# Called once, after every folder is added. Build trees inside the source
# tree (a folder whose CMakeCache.txt is a real cache) and .git are not
# searched. Every glob is CONFIGURE_DEPENDS, the top-level folders' too: a
# source added anywhere, in a new folder or an old one, configures again at
# the next build, which then fails the same way. Only the files no test
# program builds are read, some 600 small ones: a tenth of a second. A file
# holding a NUL byte fails too: the regular expressions stop reading there.
function(lorvan_check_test_files)
  get_property(tests GLOBAL PROPERTY LORVAN_REGISTERED_TEST_FILES)
  get_property(fuzzers GLOBAL PROPERTY LORVAN_REGISTERED_FUZZ_FILES)
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/*)
  set(found)
  foreach(entry IN LISTS entries)
    get_filename_component(base ${entry} NAME)
    if(NOT IS_DIRECTORY ${entry} OR base STREQUAL ".git" OR
       entry STREQUAL CMAKE_BINARY_DIR)
      continue()
    endif()
    lorvan_is_build_tree(${entry} build_tree)
    if(build_tree)
      continue()
    endif()
    list(TRANSFORM LORVAN_SOURCE_PATTERNS PREPEND ${entry}/ OUTPUT_VARIABLE
         globs)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${globs}
         ${entry}/CMakeCache.txt)
    # Build trees deeper down.
    set(caches ${sources})
    list(FILTER caches INCLUDE REGEX "/CMakeCache\\.txt$")
    list(FILTER sources EXCLUDE REGEX "/CMakeCache\\.txt$")
    foreach(cache IN LISTS caches)
      get_filename_component(build ${cache} DIRECTORY)
      lorvan_is_build_tree(${build} build_tree)
      if(NOT build_tree)
        continue()
      endif()
      set(kept)
      foreach(path IN LISTS sources)
        string(FIND "${path}" "${build}/" at)
        if(NOT at EQUAL 0)
          list(APPEND kept ${path})
        endif()
      endforeach()
      set(sources ${kept})
    endforeach()
    list(APPEND found ${sources})
  endforeach()
  list(TRANSFORM LORVAN_SOURCE_PATTERNS PREPEND ${CMAKE_SOURCE_DIR}/
       OUTPUT_VARIABLE globs)
  file(GLOB top CONFIGURE_DEPENDS ${globs})
  list(APPEND found ${top})

  set(missing_tests)
  set(missing_fuzzers)
  set(unreadable)
  foreach(path IN LISTS found)
    if(path IN_LIST tests)
      continue()
    endif()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${path})
    if(path MATCHES "_test\\.cc$")
      list(APPEND missing_tests ${rel})
      continue()
    endif()
    file(READ ${path} text)
    # The text holds every byte, but a regular expression stops at a NUL.
    string(REGEX MATCH "^.*" readable "${text}")
    string(LENGTH "${text}" length)
    string(LENGTH "${readable}" readable_length)
    if(NOT length EQUAL readable_length)
      list(APPEND unreadable ${rel})
    elseif(text MATCHES "${LORVAN_TEST_CASE_REGEX}")
      list(APPEND missing_tests ${rel})
    elseif(text MATCHES "${LORVAN_FUZZ_ENTRY_REGEX}" AND
           NOT path IN_LIST fuzzers)
      list(APPEND missing_fuzzers ${rel})
    endif()
  endforeach()
  set(report)
  if(missing_tests)
    list(SORT missing_tests)
    list(JOIN missing_tests "\n  " names)
    string(APPEND report "test files that no test program builds (name each "
           "*_test.cc and register it with lorvan_add_test or lorvan_add_tests "
           "in its folder's CMakeLists.txt):\n  ${names}\n")
  endif()
  if(missing_fuzzers)
    list(SORT missing_fuzzers)
    list(JOIN missing_fuzzers "\n  " names)
    string(APPEND report "fuzz targets that no lorvan_add_fuzzer builds:\n"
           "  ${names}\n")
  endif()
  if(unreadable)
    list(SORT unreadable)
    list(JOIN unreadable "\n  " names)
    string(APPEND report "source files holding a NUL byte, which the check "
           "cannot read past:\n  ${names}\n")
  endif()
  if(report)
    message(FATAL_ERROR "${report}")
  endif()
endfunction()
