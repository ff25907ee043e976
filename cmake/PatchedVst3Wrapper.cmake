# JUCE's VST3 wrapper takes the private-data size stored at the end of a state block without checking it
# against the block, so a crafted project file makes it read outside the block and hand the processor a
# size larger than the data; and it reads the private tree with JUCE's own ValueTree reader, which recurses
# once per level and trusts every count. The VST3 target compiles a copy of that one wrapper source with
# the size checked and the tree read by our bounded reader (source/link, on the plug-in's include path);
# the rest of JUCE stays as Debian ships it. The configure fails when the patch no longer applies.
set(ORVEL_VST3_WRAPPER_PATCH ${CMAKE_CURRENT_LIST_DIR}/juce_VST3_Wrapper-private-data.patch)
set(ORVEL_VST3_WRAPPER_SHIPPED ${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp)
set(ORVEL_VST3_WRAPPER_PATCHED ${CMAKE_BINARY_DIR}/juce-patched/VST3/juce_VST3_Wrapper.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORVEL_VST3_WRAPPER_PATCH} ${ORVEL_VST3_WRAPPER_SHIPPED})

find_program(ORVEL_PATCH_PROGRAM patch REQUIRED)
set(work ${CMAKE_BINARY_DIR}/juce-patched/work)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/VST3 ${CMAKE_BINARY_DIR}/juce-patched/VST3)
file(COPY_FILE ${ORVEL_VST3_WRAPPER_SHIPPED} ${work}/VST3/juce_VST3_Wrapper.cpp)
execute_process(
    COMMAND ${ORVEL_PATCH_PROGRAM} --batch --forward --no-backup-if-mismatch -p1 -d ${work} -i ${ORVEL_VST3_WRAPPER_PATCH}
    RESULT_VARIABLE patchResult OUTPUT_VARIABLE patchOutput ERROR_VARIABLE patchOutput)
if(NOT patchResult EQUAL 0)
    message(FATAL_ERROR "The VST3 wrapper patch no longer applies to ${ORVEL_VST3_WRAPPER_SHIPPED}:\n${patchOutput}")
endif()
# Only a changed result touches the compiled copy, so a reconfigure rebuilds nothing.
file(COPY_FILE ${work}/VST3/juce_VST3_Wrapper.cpp ${ORVEL_VST3_WRAPPER_PATCHED} ONLY_IF_DIFFERENT)
file(REMOVE_RECURSE ${work})

# The wrapper's own includes ("../utility/...") resolve against the shipped folder.
set_source_files_properties(${ORVEL_VST3_WRAPPER_PATCHED} PROPERTIES
    INCLUDE_DIRECTORIES ${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3)

# The VST3 plug-in compiles the patched copy in place of the shipped unit that includes the wrapper.
get_target_property(vst3ClientSources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(FIND vst3ClientSources ${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp shippedAt)
if(shippedAt LESS 0)
    message(FATAL_ERROR "JUCE's VST3 client no longer lists juce_audio_plugin_client_VST3.cpp: ${vst3ClientSources}")
endif()
list(REMOVE_AT vst3ClientSources ${shippedAt})
list(APPEND vst3ClientSources ${ORVEL_VST3_WRAPPER_PATCHED})
set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${vst3ClientSources}")
