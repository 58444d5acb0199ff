# Fuzz targets: built apart with clang-14 and -fsanitize=fuzzer,address,
# undefined (the main build's g++ has no libFuzzer). Each target is a `slow`
# CTest that makes its seed corpus at test time and fuzzes for at most 60 s.
#
# lorvan_add_fuzzer(<name> SOURCES <files...> [PKG <pkg-config modules...>]
#                   SEEDS <texts...>)
find_program(LORVAN_FUZZ_CXX clang++-14)
set(LORVAN_FUZZ_RUNNER ${CMAKE_CURRENT_LIST_DIR}/LorvanFuzzRun.cmake)

function(lorvan_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;PKG;SEEDS" ${ARGN})
  if(NOT LORVAN_FUZZ_CXX)
    message(STATUS "clang++-14 not found: fuzz target ${name} left out")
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
  add_test(NAME ${rel}/fuzz/${name}
    COMMAND ${CMAKE_COMMAND} -DFUZZER=${out} -DSEEDS=${seed_file}
            -DCORPUS=${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus
            -P ${LORVAN_FUZZ_RUNNER})
  set_tests_properties(${rel}/fuzz/${name} PROPERTIES LABELS slow TIMEOUT 180)
endfunction()
