# OrvelCore: the system's own code (source/ and modules/) in one static library. The plug-in targets, the
# CLAP layer, the tests and the benchmarks link it; it brings JUCE (the shared-code target) with it.
file(GLOB_RECURSE ORVEL_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/source/*.cpp
    ${PROJECT_SOURCE_DIR}/source/*.h
    ${PROJECT_SOURCE_DIR}/modules/*.cpp
    ${PROJECT_SOURCE_DIR}/modules/*.h)
orvel_filter_platform_sources(ORVEL_SOURCES)

add_library(OrvelCore STATIC ${ORVEL_SOURCES})
target_include_directories(OrvelCore PUBLIC ${PROJECT_SOURCE_DIR}/source ${PROJECT_SOURCE_DIR}/modules)
target_link_libraries(OrvelCore PUBLIC OrvelRCv2 orvel_warning_flags)
orvel_link_platform_libraries(OrvelCore)
# As JUCE builds the shared code: nothing of ours leaves a plug-in module, so two of our plug-ins in one
# host keep their own singletons.
set_target_properties(OrvelCore PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

# JUCE's plug-in client code in the shared-code target calls createPluginFilter, which OrvelCore defines.
get_target_property(ORVEL_PLUGIN_TARGETS OrvelRCv2 JUCE_ACTIVE_PLUGIN_TARGETS)
foreach(pluginTarget ${ORVEL_PLUGIN_TARGETS})
    target_link_libraries(${pluginTarget} PRIVATE OrvelCore)
endforeach()
