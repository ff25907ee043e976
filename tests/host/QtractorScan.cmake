cmake_policy(VERSION 3.16)
# Runs Qtractor's plug-in scanner on the built CLAP and VST2 plug-ins, as Qtractor does before it lists
# them, and checks what it reports of each: stereo in and out, the parameters, and a window to open.
# Its lines: TYPE|name|audio ins:outs|midi ins:outs|params ins:outs|flags|path|index|id
# LAUNCHER gives the scanner, and the plug-ins it loads, folders of their own.
foreach(variable LAUNCHER SCANNER CLAP VST2 WORK)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "QtractorScan.cmake needs -D${variable}=")
    endif()
endforeach()

if(NOT EXISTS "${SCANNER}")
    message(FATAL_ERROR "Qtractor's scanner is missing (${SCANNER}): run scripts/setup")
endif()

file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/qtractor-scan-input.txt" "CLAP:${CLAP}\nVST:${VST2}\n")
execute_process(COMMAND "${LAUNCHER}" "${SCANNER}"
    INPUT_FILE "${WORK}/qtractor-scan-input.txt"
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors
    RESULT_VARIABLE result
    TIMEOUT 60)
message(STATUS "scanner said:\n${output}")

if(NOT result EQUAL 0)
    message(FATAL_ERROR "the scanner failed (${result}):\n${errors}")
endif()

foreach(case "CLAP;${CLAP};14" "VST;${VST2};13")
    list(GET case 0 type)
    list(GET case 1 path)
    list(GET case 2 params)
    string(REGEX MATCH "${type}\\|[^\n]*\\|${path}\\|[^\n]*" line "${output}")

    if(line STREQUAL "")
        message(FATAL_ERROR "no ${type} line for ${path}")
    endif()

    string(REPLACE "|" ";" fields "${line}")
    list(GET fields 1 name)
    list(GET fields 2 audio)
    list(GET fields 4 parameters)
    list(GET fields 5 flags)
    string(REPLACE "," ";" flags "${flags}")

    if(NOT name STREQUAL "OrvelRCv2" OR NOT audio STREQUAL "2:2" OR NOT parameters STREQUAL "${params}:0"
       OR NOT "GUI" IN_LIST flags)
        message(FATAL_ERROR "${type}: expected OrvelRCv2, 2:2 audio, ${params}:0 parameters and GUI, got: ${line}")
    endif()
endforeach()
