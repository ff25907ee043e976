# Debian's JUCE is built to use the system's codecs and zlib rather than its bundled copies.
add_library(orvel_system_libraries INTERFACE)
if(NOT WIN32)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(ORVEL_CODECS REQUIRED IMPORTED_TARGET vorbis vorbisenc vorbisfile ogg flac)
    target_link_libraries(orvel_system_libraries INTERFACE PkgConfig::ORVEL_CODECS)
else()
    # Debian has no MinGW builds of the codecs, nor of libpng and libjpeg: the Windows build goes without
    # FLAC and Ogg, and takes the image libraries from scripts/build-windows-deps.
    set(ORVEL_WINDOWS_DEPS ${CMAKE_BINARY_DIR}/windows-deps CACHE PATH
        "Static libpng and libjpeg for MinGW (made by scripts/build-windows-deps)")
    find_library(ORVEL_PNG_LIBRARY NAMES libpng16.a PATHS ${ORVEL_WINDOWS_DEPS}/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    find_library(ORVEL_JPEG_LIBRARY NAMES libjpeg.a PATHS ${ORVEL_WINDOWS_DEPS}/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    # The static zlib by name: the import library would make the deliverables need zlib1.dll.
    find_library(ORVEL_ZLIB_LIBRARY NAMES libz.a)
    if(NOT ORVEL_PNG_LIBRARY OR NOT ORVEL_JPEG_LIBRARY OR NOT ORVEL_ZLIB_LIBRARY)
        message(FATAL_ERROR "libpng, libjpeg or zlib for MinGW not found: run scripts/build-windows-deps "
                            "${ORVEL_WINDOWS_DEPS} and install libz-mingw-w64-dev (scripts/setup does)")
    endif()
    target_include_directories(orvel_system_libraries INTERFACE ${ORVEL_WINDOWS_DEPS}/include)
    target_link_libraries(orvel_system_libraries INTERFACE ${ORVEL_PNG_LIBRARY} ${ORVEL_JPEG_LIBRARY} ${ORVEL_ZLIB_LIBRARY})
    target_compile_definitions(orvel_system_libraries INTERFACE JUCE_USE_FLAC=0 JUCE_USE_OGGVORBIS=0)
endif()

# Platform-layer sources carry the OS in their file name; only the matching ones are built.
function(orvel_filter_platform_sources listVar)
    set(sources ${${listVar}})
    if(WIN32)
        list(FILTER sources EXCLUDE REGEX ".*_linux\\.cpp$")
    else()
        list(FILTER sources EXCLUDE REGEX ".*_windows\\.cpp$")
    endif()
    set(${listVar} ${sources} PARENT_SCOPE)
endfunction()

function(orvel_link_platform_libraries target)
    if(WIN32)
        target_link_libraries(${target} PUBLIC ws2_32 iphlpapi shlwapi shell32)
    else()
        find_package(Threads REQUIRED)
        target_link_libraries(${target} PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
    endif()
endfunction()
