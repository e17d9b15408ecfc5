# Runs one fuzzer for a bounded time: FUZZER program, WORK folder (made fresh, receives new inputs),
# SEEDS folder (read only), ARGS the fuzzer's options separated by "|".
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
string(REPLACE "|" ";" args "${ARGS}")
execute_process(COMMAND ${FUZZER} ${args} ${WORK} ${SEEDS} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${result}); the input that failed is next to the program")
endif()
