# Runs one benchmark in its smoke mode (cmake -DBENCH=<program> -DFIGURES=<regular expression> -P RunSmoke.cmake):
# the test passes when the program ends well and printed the figures the expression names. No figure is judged.
execute_process(COMMAND "${BENCH}" --smoke RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}")
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${BENCH} --smoke ended with ${result}:\n${errors}")
endif()
if(NOT output MATCHES "${FIGURES}")
    message(FATAL_ERROR "${BENCH} --smoke did not print its figures (${FIGURES}):\n${errors}")
endif()
