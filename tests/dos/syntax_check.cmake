# Compiles each of FILES for syntax only, with COMPILER, as the DOS build
# compiles it (-std=gnu++20) and with DJGPP's headers replaced by the
# declarations in tests/dos-stubs. Fails on the first error or warning.
foreach(file IN LISTS FILES)
  execute_process(
    COMMAND ${COMPILER} -std=gnu++20 -fsyntax-only -Wall -Wextra -Werror
            -I${SOURCE_DIR} -isystem ${SOURCE_DIR}/tests/dos-stubs ${file}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${file} does not compile against tests/dos-stubs")
  endif()
  message(STATUS "${file}: compiles")
endforeach()
