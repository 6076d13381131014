# cmake -DPROGRAM=... -P check_failed_start.cmake
# With a video driver SDL has never heard of, SDL cannot start: the program must
# end with status 1 before main, with nothing on stdout and one line on stderr
# that names the driver. The dummy driver first shows that the same program does reach main.
set(ENV{SDL_VIDEODRIVER} dummy)
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL "0" OR NOT out STREQUAL "main ran\n")
  message(FATAL_ERROR "with the dummy driver: status ${status}, stdout '${out}', stderr '${err}'")
endif()

set(ENV{SDL_VIDEODRIVER} no_such_video_driver)
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL "1")
  message(FATAL_ERROR "exit status '${status}', expected 1 (stdout '${out}', stderr '${err}')")
endif()
if(NOT out STREQUAL "" OR NOT err MATCHES "^genv: [^\n]*SDL_VIDEODRIVER=no_such_video_driver[^\n]*\n$")
  message(FATAL_ERROR "a failed start must write nothing on stdout and one line naming the driver on stderr: stdout '${out}', stderr '${err}'")
endif()
message(STATUS "exit with status 1 and one line: ${err}")
