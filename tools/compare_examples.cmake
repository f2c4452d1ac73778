# Runs make_examples into OUT and checks that the shipped example files
# (EXAMPLES) and filler files (FILLERS) are exactly what it writes.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/examples ${OUT}/fillers)
execute_process(COMMAND ${TOOL} ${OUT}/examples ${OUT}/fillers
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_examples failed: ${rc}")
endif()

function(compare made_dir shipped_dir)
  file(GLOB made RELATIVE ${made_dir} ${made_dir}/*)
  file(GLOB shipped RELATIVE ${shipped_dir} ${shipped_dir}/*.83?)
  list(SORT made)
  list(SORT shipped)
  if(NOT made STREQUAL shipped)
    message(FATAL_ERROR
            "${shipped_dir} differs in names: made ${made}, shipped ${shipped}")
  endif()
  foreach(name IN LISTS made)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
                            ${made_dir}/${name} ${shipped_dir}/${name}
                    RESULT_VARIABLE diff)
    if(NOT diff EQUAL 0)
      message(FATAL_ERROR
              "${shipped_dir}/${name} is not what make_examples writes")
    endif()
  endforeach()
endfunction()

compare(${OUT}/examples ${EXAMPLES})
compare(${OUT}/fillers ${FILLERS})
