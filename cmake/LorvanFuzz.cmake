# Fuzz targets: built apart with clang-14 and -fsanitize=fuzzer,address,
# undefined (the main build's g++ has no libFuzzer). Each target is a `slow`
# CTest that makes its seed corpus at test time and fuzzes for at most 60 s.
#
# lorvan_add_fuzzer(<name> SOURCES <files...> [PKG <pkg-config modules...>]
#                   SEEDS <texts...> [SEED_COMMAND <target> <args...>])
#
# SEED_COMMAND runs the main build's program <target> with <args...> and the
# corpus folder before fuzzing, to add real inputs made at test time.
#
# Without clang or its libFuzzer runtime the targets are left out, except
# under CI (the environment variable CI set), where scripts/install-deps has
# installed both (clang-14, libclang-rt-14-dev) and configuring fails.
find_program(LORVAN_FUZZ_CXX clang++-14)
set(LORVAN_FUZZ_RUNNER ${CMAKE_CURRENT_LIST_DIR}/LorvanFuzzRun.cmake)
set(LORVAN_FUZZ_OK FALSE)
if(LORVAN_FUZZ_CXX)
  execute_process(
    COMMAND ${LORVAN_FUZZ_CXX} -print-file-name=libclang_rt.fuzzer-x86_64.a
    OUTPUT_VARIABLE lorvan_fuzz_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${lorvan_fuzz_runtime}" AND EXISTS "${lorvan_fuzz_runtime}")
    set(LORVAN_FUZZ_OK TRUE)
  endif()
endif()
if(NOT LORVAN_FUZZ_OK AND NOT "$ENV{CI}" STREQUAL "")
  message(FATAL_ERROR "CI is set, but clang++-14 with its libFuzzer runtime "
          "is missing (scripts/install-deps installs clang-14 and "
          "libclang-rt-14-dev): the fuzz targets cannot be built")
endif()

function(lorvan_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;PKG;SEEDS;SEED_COMMAND" ${ARGN})
  # Recorded for lorvan_check_test_files (LorvanTest.cmake) even when left
  # out: the target is known, only its toolchain is missing.
  set(owned)
  foreach(s IN LISTS F_SOURCES)
    get_filename_component(s ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND owned ${s})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY LORVAN_REGISTERED_FUZZ_FILES ${owned})
  if(NOT LORVAN_FUZZ_OK)
    message(STATUS "clang++-14 with libFuzzer not found: fuzz target ${name} "
            "left out")
    return()
  endif()
  set(cflags)
  set(libs)
  if(F_PKG)
    execute_process(COMMAND pkg-config --cflags ${F_PKG}
                    OUTPUT_VARIABLE pkg OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(cflags UNIX_COMMAND "${pkg}")
    execute_process(COMMAND pkg-config --libs ${F_PKG}
                    OUTPUT_VARIABLE pkg OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(libs UNIX_COMMAND "${pkg}")
  endif()
  set(out ${CMAKE_BINARY_DIR}/fuzz/${name})
  set(objdir ${CMAKE_BINARY_DIR}/fuzz/${name}.objs)
  # One object per source, each with the headers it read as a depfile, so
  # a header change rebuilds the target.
  set(objs)
  foreach(s IN LISTS F_SOURCES)
    set(src ${CMAKE_CURRENT_SOURCE_DIR}/${s})
    string(MAKE_C_IDENTIFIER "${s}" id)
    set(obj ${objdir}/${id}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${objdir}
      COMMAND ${LORVAN_FUZZ_CXX} -std=c++20 -g -O1
              -fsanitize=fuzzer-no-link,address,undefined
              -fno-sanitize-recover=undefined
              -I${CMAKE_SOURCE_DIR} ${cflags} -MD -MF ${obj}.d
              -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "Compiling ${s} for fuzz target ${name} with clang-14"
      VERBATIM)
    list(APPEND objs ${obj})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND ${LORVAN_FUZZ_CXX} -fsanitize=fuzzer,address,undefined ${objs}
            ${libs} -o ${out}
    DEPENDS ${objs}
    COMMENT "Linking fuzz target ${name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${out})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(JOIN "\n" seeds ${F_SEEDS})
  set(seed_file ${CMAKE_CURRENT_BINARY_DIR}/${name}.seeds)
  file(WRITE ${seed_file} "${seeds}")
  set(maker)
  if(F_SEED_COMMAND)
    list(POP_FRONT F_SEED_COMMAND maker_target)
    string(JOIN " " maker_args ${F_SEED_COMMAND})
    set(maker "-DSEED_MAKER=$<TARGET_FILE:${maker_target}>"
              "-DSEED_ARGS=${maker_args}")
  endif()
  add_test(NAME ${rel}/fuzz/${name}
    COMMAND ${CMAKE_COMMAND} -DFUZZER=${out} -DSEEDS=${seed_file}
            -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR} -DNAME=${name} ${maker}
            -P ${LORVAN_FUZZ_RUNNER})
  set_tests_properties(${rel}/fuzz/${name} PROPERTIES LABELS slow TIMEOUT 180)
endfunction()
