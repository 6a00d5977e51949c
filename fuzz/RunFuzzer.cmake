# Runs one fuzz target (cmake -P): copies its seeds (files, or the files of folders) into its
# corpus folder and fuzzes from there for SECONDS. Fails on any crash, hang, leak or sanitizer
# report; the input that failed is kept under ARTIFACTS.
file(MAKE_DIRECTORY "${CORPUS}")
foreach(seed ${SEEDS})
  if(IS_DIRECTORY "${seed}")
    file(GLOB files "${seed}/*")
  elseif(EXISTS "${seed}")
    set(files "${seed}")
  else()
    message(FATAL_ERROR "missing seed ${seed} (build the main project first)")
  endif()
  foreach(f ${files})
    if(NOT IS_DIRECTORY "${f}" AND NOT f MATCHES "\\.py$")
      file(COPY "${f}" DESTINATION "${CORPUS}")
    endif()
  endforeach()
endforeach()
set(ENV{UBSAN_OPTIONS} "print_stacktrace=1:halt_on_error=1")
execute_process(
  COMMAND "${FUZZER}" -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
          -artifact_prefix=${ARTIFACTS} ${OPTIONS} "${CORPUS}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${status})")
endif()
