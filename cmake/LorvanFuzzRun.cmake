# Runs one fuzz target: a fresh seed corpus (one file per line of SEEDS, and
# what SEED_MAKER writes when given), then at most 60 s of fuzzing. Any
# crash or sanitizer report fails it. The corpus is a folder of this run's
# own below SCRATCH, so two runs of one target never share it.
execute_process(COMMAND mktemp -d ${SCRATCH}/${NAME}.corpus.XXXXXX
                OUTPUT_VARIABLE CORPUS OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT IS_DIRECTORY "${CORPUS}")
  message(FATAL_ERROR "no corpus folder below ${SCRATCH}")
endif()
file(STRINGS ${SEEDS} lines)
set(i 0)
foreach(line IN LISTS lines)
  file(WRITE ${CORPUS}/seed${i} "${line}")
  math(EXPR i "${i} + 1")
endforeach()
if(SEED_MAKER)
  separate_arguments(args UNIX_COMMAND "${SEED_ARGS}")
  execute_process(COMMAND ${SEED_MAKER} ${args} ${CORPUS} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${SEED_MAKER} could not make the seeds: ${rc}")
  endif()
endif()
execute_process(COMMAND ${FUZZER} -max_total_time=60 -rss_limit_mb=2048
                        ${CORPUS}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed: ${rc} (corpus kept in ${CORPUS})")
endif()
file(REMOVE_RECURSE ${CORPUS})
