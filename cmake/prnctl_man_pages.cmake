# Writes a man page per prnctl command into OUT (prnctl-COMMAND.1.gz) with help2man, from
# "prnctl COMMAND --help", and prnctl-environment.7.gz from "prnctl help environment".
# Run as: cmake -DPRNCTL=... -DHELP2MAN=... -DOUT=... -P prnctl_man_pages.cmake
execute_process(COMMAND ${PRNCTL} help --list OUTPUT_VARIABLE list RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "prnctl help --list failed: ${rc}")
endif()
string(REPLACE ";" "," list "${list}")
string(REPLACE "\n" ";" lines "${list}")
foreach(line ${lines})
  if(line STREQUAL "")
    continue()
  endif()
  string(FIND "${line}" "\t" tab)
  string(SUBSTRING "${line}" 0 ${tab} command)
  math(EXPR after "${tab} + 1")
  string(SUBSTRING "${line}" ${after} -1 summary)
  set(page ${OUT}/prnctl-${command}.1)
  execute_process(COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1
                          "--name=${summary}" "--help-option=${command} --help"
                          --output=${page} ${PRNCTL}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "help2man failed for prnctl ${command}")
  endif()
  # The page is the command's: prnctl-update(1), named so in its title and NAME line.
  string(TOUPPER "prnctl-${command}" title)
  file(READ ${page} text)
  string(REPLACE ".TH PRNCTL " ".TH ${title} " text "${text}")
  string(REPLACE ".SH NAME\nprnctl \\- " ".SH NAME\nprnctl-${command} \\- " text "${text}")
  file(WRITE ${page} "${text}")
  execute_process(COMMAND gzip -9nf ${page})
endforeach()
execute_process(COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=7
                        "--name=where prnctl finds the printer: environment and config file"
                        "--help-option=help environment" --output=${OUT}/prnctl-environment.7
                        ${PRNCTL}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed for prnctl help environment")
endif()
set(page ${OUT}/prnctl-environment.7)
file(READ ${page} text)
string(REPLACE ".TH PRNCTL " ".TH PRNCTL-ENVIRONMENT " text "${text}")
string(REPLACE ".SH NAME\nprnctl \\- " ".SH NAME\nprnctl-environment \\- " text "${text}")
file(WRITE ${page} "${text}")
execute_process(COMMAND gzip -9nf ${page})
