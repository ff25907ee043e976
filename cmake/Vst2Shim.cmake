# JUCE's VST2 wrapper wants the SDK's header names; Debian's fst provides compatible ones.
# The shim folder maps the SDK names onto fst.
set(ORVEL_VST2_SHIM ${CMAKE_BINARY_DIR}/vst2-shim)
file(MAKE_DIRECTORY ${ORVEL_VST2_SHIM}/pluginterfaces/vst2.x)

# A cross compiler does not search the build machine's headers: the shim carries a copy of fst for it.
if(CMAKE_CROSSCOMPILING)
    find_path(ORVEL_FST_INCLUDE pluginterfaces/fst/aeffect.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    file(COPY ${ORVEL_FST_INCLUDE}/pluginterfaces/fst DESTINATION ${ORVEL_VST2_SHIM}/pluginterfaces)
endif()

# Two fst structures are smaller than the ones hosts really pass, and JUCE writes them to their full size:
# fst declares the speaker array as a flexible member (JUCE's host code allocates eight entries), and its
# pin properties lack the trailing reserved bytes (JUCE's plug-in writes a terminator one byte past the
# short label). Redeclare both with the full layout so neither side overflows.
file(WRITE ${ORVEL_VST2_SHIM}/pluginterfaces/vst2.x/aeffect.h
"#pragma once
#define VstSpeakerArrangement VstSpeakerArrangementFlexible
#define VstPinProperties VstPinPropertiesShort
#include <pluginterfaces/fst/aeffect.h>
#undef VstSpeakerArrangement
#undef VstPinProperties
typedef struct VstSpeakerArrangement
{
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8];
} VstSpeakerArrangement;
typedef struct VstPinProperties
{
    char label[64];
    int flags;
    int arrangementType;
    char shortLabel[8];
    char future[48];
} VstPinProperties;
")
file(WRITE ${ORVEL_VST2_SHIM}/pluginterfaces/vst2.x/aeffectx.h
"#pragma once
#include \"aeffect.h\"
#include <pluginterfaces/fst/aeffectx.h>
")
juce_set_vst2_sdk_path(${ORVEL_VST2_SHIM})
