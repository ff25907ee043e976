# JUCE's VST2 wrapper wants the SDK's header names; Debian's fst provides compatible ones.
# The shim folder maps the SDK names onto fst.
set(ORVEL_VST2_SHIM ${CMAKE_BINARY_DIR}/vst2-shim)
file(MAKE_DIRECTORY ${ORVEL_VST2_SHIM}/pluginterfaces/vst2.x)

# fst declares the speaker array as a flexible member, but JUCE's host code allocates the SDK's
# fixed eight entries: redeclare it with eight so hosting our own plug-in does not overflow.
file(WRITE ${ORVEL_VST2_SHIM}/pluginterfaces/vst2.x/aeffect.h
"#pragma once
#define VstSpeakerArrangement VstSpeakerArrangementFlexible
#include <pluginterfaces/fst/aeffect.h>
#undef VstSpeakerArrangement
typedef struct VstSpeakerArrangement
{
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8];
} VstSpeakerArrangement;
")
file(WRITE ${ORVEL_VST2_SHIM}/pluginterfaces/vst2.x/aeffectx.h
"#pragma once
#include \"aeffect.h\"
#include <pluginterfaces/fst/aeffectx.h>
")
juce_set_vst2_sdk_path(${ORVEL_VST2_SHIM})
