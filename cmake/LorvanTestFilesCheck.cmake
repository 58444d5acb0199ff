# The configure's check that every test is built, on a copy of the source
# tree: test files planted where tests are listed by hand (board, video
# plug-in, demo), tests found only by what they hold (a failing case under
# a testing/ folder, one in a *_unittest.cc, one in a *.cpp, one in a
# *_tests.cc, in a header or module form, behind a line break or a comment
# before its "(", in a folder holding a CMakeCache.txt that is no cache), a
# file with a NUL byte, a sixth fuzz target no list names, and a
# registration dropped from a folder that globs, must each fail the
# configure with the file's name; the copy without them configures, and a
# test in a new top-level folder fails the next build.
#
# cmake -DSOURCE=<tree> -DSCRATCH=<folder> -DGENERATOR=<gen> -P <this>
#
# Each run works in a folder of its own below SCRATCH, so runs sharing a
# build folder never meet.
foreach(var SOURCE SCRATCH GENERATOR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/LorvanSourceForms.cmake)
file(MAKE_DIRECTORY ${SCRATCH})
execute_process(COMMAND mktemp -d ${SCRATCH}/test-files-check.XXXXXX
                OUTPUT_VARIABLE WORK OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT IS_DIRECTORY "${WORK}")
  message(FATAL_ERROR "no scratch folder below ${SCRATCH}")
endif()
set(tree ${WORK}/tree)
file(MAKE_DIRECTORY ${tree})
file(GLOB entries LIST_DIRECTORIES true ${SOURCE}/* ${SOURCE}/.clang-format)
foreach(entry IN LISTS entries)
  get_filename_component(base ${entry} NAME)
  lorvan_is_build_tree(${entry} build_tree)
  if(base STREQUAL ".git" OR build_tree)
    continue()
  endif()
  file(COPY ${entry} DESTINATION ${tree})
endforeach()

set(by_name ppapi-board/planted_unregistered_test.cc
            ppapi-board/page/planted_unregistered_test.cc
            ppapi-render/planted_unregistered_test.cc
            demo/planted_unregistered_test.cc)
foreach(p IN LISTS by_name)
  file(WRITE ${tree}/${p} "int main() { return 1; }\n")
endforeach()
# Each a test that would fail if it were ever built and run.
set(planted ${by_name})
set(gtest "#include <gtest/gtest.h>")
function(plant path)
  string(JOIN "\n" text ${ARGN} "")
  file(WRITE ${tree}/${path} "${text}")
  set(planted ${planted} ${path} PARENT_SCOPE)
endfunction()
plant(platform/cef/browser/testing/planted_new_test.cc ${gtest}
      "TEST(Planted, Fails) { FAIL()\; }")
plant(base/planted_cases_unittest.cc ${gtest}
      "class Planted : public ::testing::Test {}\;"
      "TEST_F(Planted, Fails) { FAIL()\; }")
plant(host/browser/bridge/planted_cases_test.cpp ${gtest}
      "TEST(Planted, Fails) { FAIL()\; }")
plant(zorUpdater/planted_cases_tests.cc ${gtest}
      "class Planted : public ::testing::TestWithParam<int> {}\;"
      "TEST_P(Planted, Fails) { FAIL()\; }"
      "INSTANTIATE_TEST_SUITE_P(All, Planted, ::testing::Values(1))\;")
# Headers and module units hold cases too.
foreach(p base/planted_cases.h player/planted_cases.hpp libvqe/planted_cases.inc
          media_ext/planted_cases.ixx name_pipe/planted_cases.cppm)
  plant(${p} ${gtest} "TEST(Planted, Fails) { FAIL()\; }")
endforeach()
plant(shared_files/planted_break.cc ${gtest} "TEST" "(Planted, Fails) { FAIL()\; }")
plant(shared_files/planted_block_comment.cc ${gtest}
      "TEST /* a case */ (Planted, Fails) { FAIL()\; }")
plant(shared_files/planted_line_comment.cc ${gtest} "TEST_F  // a case"
      "  (Planted, Fails) { FAIL()\; }")
# A file that merely holds the name CMakeCache.txt makes no build tree.
file(WRITE ${tree}/platform/desktop/notes/CMakeCache.txt "not a cache\n")
plant(platform/desktop/notes/planted_beside_cache.cc ${gtest}
      "TEST(Planted, Fails) { FAIL()\; }")
# A NUL byte early on, then a case.
execute_process(COMMAND printf "int a\\000\\n#include <gtest/gtest.h>\\nTEST(P, F) {}\\n"
                OUTPUT_FILE ${tree}/ppapi-render/planted_nul.cc)
list(APPEND planted ppapi-render/planted_nul.cc)
plant(media_ext/planted_sixth_fuzzer.cc "#include <cstddef>" "#include <cstdint>"
      "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) {"
      "  __builtin_trap()\;"
      "}")
# first_document_test.cc is left out of its folder's glob and registered on
# its own: that call turned into a plain variable.
set(cef ${tree}/platform/cef/browser/CMakeLists.txt)
file(READ ${cef} text)
string(REPLACE "lorvan_add_test(first_document_test.cc"
               "set(dropped first_document_test.cc" dropped "${text}")
if(dropped STREQUAL text)
  message(FATAL_ERROR "first_document_test.cc's registration not found in "
          "platform/cef/browser/CMakeLists.txt")
endif()
file(WRITE ${cef} "${dropped}")

set(build ${WORK}/build)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${build} -G ${GENERATOR}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the configure passed with unregistered test files")
endif()
set(unnamed)
foreach(name IN LISTS planted ITEMS
        platform/cef/browser/first_document_test.cc)
  string(FIND "${err}" "  ${name}\n" at)
  if(at LESS 0)
    list(APPEND unnamed ${name})
  endif()
endforeach()
if(unnamed)
  list(JOIN unnamed "\n  " unnamed)
  message(FATAL_ERROR "the configure's error does not name\n  ${unnamed}\n"
          "in:\n${err}")
endif()
string(FIND "${err}" "fuzz targets that no lorvan_add_fuzzer builds:\n"
       fuzz_at)
string(FIND "${err}" "  media_ext/planted_sixth_fuzzer.cc\n" fuzzer_at)
if(fuzz_at LESS 0 OR fuzzer_at LESS fuzz_at)
  message(FATAL_ERROR "the planted fuzz target is not named as one:\n${err}")
endif()
message(STATUS "unregistered test files fail the configure, each named")

foreach(p IN LISTS planted)
  file(REMOVE ${tree}/${p})
endforeach()
file(WRITE ${cef} "${text}")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${build}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the copy without planted files fails to configure:\n"
          "${err}")
endif()
message(STATUS "the tree without them configures")

# A test in a top-level folder made after the configure: the next build
# configures again and fails.
plant(newfolder/planted_late_test.cc "int main() { return 1; }")
if(GENERATOR STREQUAL "Ninja")
  set(regenerate build.ninja)
else()
  set(regenerate cmake_check_build_system)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target ${regenerate}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(FIND "${out}${err}" "  newfolder/planted_late_test.cc\n" at)
if(rc EQUAL 0 OR at LESS 0)
  message(FATAL_ERROR "a test in a new top-level folder passed the next "
          "build:\n${out}${err}")
endif()
message(STATUS "a test in a new top-level folder fails the next build")
file(REMOVE_RECURSE ${WORK})
