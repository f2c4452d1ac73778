# Runs the stand-in's own tests (PROGRAM) and checks what they must show:
# the counts, the exit status, and that failing checks, skips and
# exceptions are reported where they happen and end what they must end.
execute_process(COMMAND ${PROGRAM} OUTPUT_VARIABLE out ERROR_VARIABLE out
                RESULT_VARIABLE status)
set(problems)
if(NOT status EQUAL 1)
  list(APPEND problems "exit status ${status}, not 1")
endif()
foreach(wanted
    "\n4 passed, 6 failed, 1 skipped\n"
    "Expected: \\(1\\) == \\(2\\), actual: 1 vs 2\nthe message\n"
    "went on"
    "Trace: [^\n]*in the loop"
    "teardown ran.*teardown ran"
    "thrown"
    "where GetParam\\(\\) = 2\n\\[  FAILED  \\] Numbers/Param.IsNotTwo/two"
    "\\[       OK \\] Numbers/Param.IsNotTwo/three"
    "\\[  SKIPPED \\] Standin.Skips"
    "\\[       OK \\] Standin.CapturesStandardOutput")
  if(NOT out MATCHES "${wanted}")
    list(APPEND problems "no match for \"${wanted}\"")
  endif()
endforeach()
if(out MATCHES "not reached|not shown")
  list(APPEND problems "ran what a failure or skip ends")
endif()
if(problems)
  message(FATAL_ERROR "${out}\n${problems}")
endif()
