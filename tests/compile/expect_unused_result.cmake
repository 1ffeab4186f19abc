# Compiles SOURCE once with the project's warnings and checks that every line
# marked "// discarded" draws an unused-result warning and nothing else warns.
#   cmake -DCOMPILER=... -DSTANDARD=-std=c++23 -DFLAGS="..." -DINCLUDE=... -DSOURCE=... -P expect_unused_result.cmake
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
execute_process(
  COMMAND ${COMPILER} ${flags} ${STANDARD} -fsyntax-only -Wall -Wextra -Wpedantic -Wconversion
          -Wsign-conversion -Wshadow -Wunused-result -I${INCLUDE} ${SOURCE}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${SOURCE} does not compile:\n${output}")
endif()

file(STRINGS ${SOURCE} lines)
set(number 0)
set(marked 0)
set(missing "")
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(line MATCHES "// discarded$")
    math(EXPR marked "${marked} + 1")
    string(FIND "${output}" "${SOURCE}:${number}:" at)
    if(at EQUAL -1)
      string(APPEND missing "  line ${number}: ${line}\n")
    endif()
  endif()
endforeach()
if(NOT missing STREQUAL "")
  message(FATAL_ERROR "results discarded without a warning:\n${missing}")
endif()

# Every warning must come from a marked line: as many warnings as marks.
string(REGEX MATCHALL "warning:" warnings "${output}")
list(LENGTH warnings warning_count)
if(NOT warning_count EQUAL marked)
  message(FATAL_ERROR "${marked} marked lines but ${warning_count} warnings:\n${output}")
endif()
message(STATUS "${marked} discarded results, each warned about")
