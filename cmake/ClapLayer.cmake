# The CLAP deliverable: a thin layer of our own that puts the same processor behind the CLAP C ABI.
# The layer is a static library of its own, so tests can put a processor of theirs behind it.
file(GLOB ORVEL_CLAP_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/clap/*.cpp ${PROJECT_SOURCE_DIR}/clap/*.h)
list(REMOVE_ITEM ORVEL_CLAP_SOURCES ${PROJECT_SOURCE_DIR}/clap/ClapEntry.cpp)
orvel_filter_platform_sources(ORVEL_CLAP_SOURCES)
add_library(orvel_clap_layer STATIC ${ORVEL_CLAP_SOURCES})
target_include_directories(orvel_clap_layer PUBLIC ${PROJECT_SOURCE_DIR}/clap)
target_link_libraries(orvel_clap_layer PUBLIC OrvelCore)

add_library(OrvelRCv2_CLAP MODULE ${PROJECT_SOURCE_DIR}/clap/ClapEntry.cpp)
target_link_libraries(OrvelRCv2_CLAP PRIVATE orvel_clap_layer)
set_target_properties(orvel_clap_layer OrvelRCv2_CLAP PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
set_target_properties(OrvelRCv2_CLAP PROPERTIES
    OUTPUT_NAME OrvelRCv2
    PREFIX ""
    SUFFIX ".clap"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/OrvelRCv2_artefacts/$<CONFIG>/CLAP)
# Only clap_entry leaves the library: JUCE's and our own symbols shared with a VST3 of ours in the same
# host would mix the two libraries' singletons. (On Windows the one dllexport does the same.)
if(NOT WIN32)
    target_link_options(OrvelRCv2_CLAP PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/clap/exports.map)
endif()
if(ORVEL_SANITIZERS)
    target_link_options(OrvelRCv2_CLAP PRIVATE -Wl,-z,undefs)
endif()
