# cmake -DCXX=... -DFLAGS=... -DSOURCE=... -P check_message.cmake
# The commands compile; a string, a number or a std::string streamed to a canvas
# stops the compilation with exactly one error, which names what can be streamed.
# Both in C++20, as genv is built, and in C++17, compilers' default for programs.
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
set(message "genv: only drawing commands can be streamed to a canvas")
foreach(std 17 20)
foreach(wrong "" "\"text\"" "5" "std::string(\"a\")" "2.5" "nullptr")
  set(define)
  if(wrong)
    set(define "-DWRONG=${wrong}")
  endif()
  execute_process(COMMAND ${CXX} -std=c++${std} ${flags} ${define} -fsyntax-only ${SOURCE}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT wrong)
    if(NOT status STREQUAL "0")
      message(FATAL_ERROR "the drawing commands do not compile in C++${std}:\n${err}")
    endif()
    continue()
  endif()
  string(REGEX MATCHALL "error:" errors "${err}")
  list(LENGTH errors count)
  string(FIND "${err}" "${message}" at)
  if(status STREQUAL "0" OR NOT count EQUAL 1 OR at LESS 0)
    message(FATAL_ERROR "C++${std}, gout << ${wrong}: status ${status}, ${count} errors, expected one with '${message}':\n${err}")
  endif()
endforeach()
endforeach()
message(STATUS "every command streams; other things stop with one message")
