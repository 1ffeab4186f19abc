# Disassembles LIBRARY and checks that it holds no AVX code: no instruction
# names a 256- or 512-bit register, and none has a VEX- or EVEX-only mnemonic
# (those begin with "v"; verr, verw and the vm* virtualisation instructions are
# the only others that do, and compiled code has none of them).
#   cmake -DOBJDUMP=objdump -DLIBRARY=libnorax_exchange.a -P expect_no_avx2.cmake
execute_process(
  COMMAND ${OBJDUMP} --disassemble --no-show-raw-insn ${LIBRARY}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not disassemble ${LIBRARY}:\n${errors}")
endif()

# An instruction line reads "  <address>:\t<mnemonic> <operands>".
string(REGEX MATCHALL "\n *[0-9a-f]+:\t[^\n]*" instructions "${listing}")
list(LENGTH instructions count)
if(count EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} listed no instructions in ${LIBRARY}:\n${errors}")
endif()

set(offending "")
set(offending_count 0)
foreach(line IN LISTS instructions)
  string(REGEX REPLACE "^\n *[0-9a-f]+:\t" "" instruction "${line}")
  if(instruction MATCHES "%[yz]mm[0-9]" OR
     (instruction MATCHES "^v[a-z0-9]" AND NOT instruction MATCHES "^(verr|verw|vm[a-z]+)( |$)"))
    math(EXPR offending_count "${offending_count} + 1")
    if(offending_count LESS_EQUAL 20)
      string(APPEND offending "  ${instruction}\n")
    endif()
  endif()
endforeach()
if(offending_count GREATER 0)
  message(FATAL_ERROR "${LIBRARY} holds ${offending_count} AVX instructions among ${count}, such as:\n${offending}")
endif()
message(STATUS "${count} instructions, none of them AVX")
