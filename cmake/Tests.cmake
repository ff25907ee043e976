# The test programs and the benchmarks. The emulated unit (and the tests and benchmarks that drive it) is a
# POSIX program: the Windows build runs the rest of the suite under Wine.
enable_testing()

if(CMAKE_CROSSCOMPILING)
    # No GoogleTest is packaged for the target: build Debian's own sources with the suite.
    set(INSTALL_GTEST OFF)
    add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
    find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# Every test process gets a network namespace of its own (loopback only): tests may bind the same
# ports, run in parallel, and can never reach the machine's network. A cross build's test programs run
# through the toolchain's emulator, which does the same around Wine.
if(CMAKE_CROSSCOMPILING)
    set(ORVEL_TEST_RUNNER ${CMAKE_CROSSCOMPILING_EMULATOR})
else()
    set(ORVEL_TEST_RUNNER ${PROJECT_SOURCE_DIR}/tests/emulator/run-in-netns)
endif()

# Test sources for this OS: the folders of tests/ given, and with-emulator/ (the tests that need the
# emulated unit) where the unit is built.
function(orvel_test_sources listVar)
    set(sources)
    foreach(folder ${ARGN})
        file(GLOB folderSources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
        list(APPEND sources ${folderSources})
    endforeach()
    if(TARGET orvel_emulated_unit)
        file(GLOB_RECURSE emulatorSources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/with-emulator/*.cpp)
        list(APPEND sources ${emulatorSources})
    endif()
    orvel_filter_platform_sources(sources)
    set(${listVar} ${sources} PARENT_SCOPE)
endfunction()

# A test program: the system's own code and JUCE come from OrvelCore.
function(orvel_add_test_program target)
    add_executable(${target} ${ARGN})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${target} PRIVATE OrvelCore orvel_clap_layer GTest::gtest)
    if(TARGET orvel_emulated_unit)
        target_link_libraries(${target} PRIVATE orvel_emulated_unit)
    endif()
    if(NOT WIN32)
        # Some window tests ask the X server itself what it shows.
        find_package(X11 REQUIRED)
        target_link_libraries(${target} PRIVATE X11::X11)
    endif()
endfunction()

if(NOT WIN32)
    add_subdirectory(tests/emulator)
    add_subdirectory(bench)
endif()
add_subdirectory(tests)
