# Our own code builds with JUCE's recommended warnings; the test command turns every one into an error.
option(ORVEL_WARNINGS_AS_ERRORS "Fail the build on a warning in the project's own code" OFF)

add_library(orvel_warnings_as_errors INTERFACE)
if(ORVEL_WARNINGS_AS_ERRORS)
    target_compile_options(orvel_warnings_as_errors INTERFACE -Werror)
endif()

# JUCE's headers are read as system headers: GCC 12 reports -Wdangling-pointer false positives in code
# inlined from them (ListenerList keeps the address of its local iterator on purpose).
add_library(orvel_warning_flags INTERFACE)
target_include_directories(orvel_warning_flags SYSTEM INTERFACE ${JUCE_MODULES_DIR})
target_link_libraries(orvel_warning_flags INTERFACE juce::juce_recommended_warning_flags orvel_warnings_as_errors)

# JUCE's module sources (and the patched VST3 wrapper) build without warnings in the calling directory's
# targets: they are the library's, not ours, and nothing we could act on.
function(orvel_quiet_juce_sources)
    file(GLOB juceSources ${JUCE_MODULES_DIR}/*/*.cpp ${JUCE_MODULES_DIR}/*/*.mm)
    if(DEFINED ORVEL_VST3_WRAPPER_PATCHED)
        list(APPEND juceSources ${ORVEL_VST3_WRAPPER_PATCHED})
    endif()
    set_property(SOURCE ${juceSources} APPEND PROPERTY COMPILE_OPTIONS -w)
endfunction()
