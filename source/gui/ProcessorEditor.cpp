// The processor's editor is made here, beside the editor, so that the processor's own sources never reach up
// into the editor's.

#include "WrappedOrvelEditor.h"
#include "platform/PlatformDisplay.h"
#include "processor/PluginProcessor.h"

namespace KVR
{
juce::AudioProcessorEditor* PluginProcessor::createEditor()
{
    connection->noteEditorCreated();
    Platform::prepareDisplayForWindows();
    return new WrappedOrvelEditor (*this);
}
} // namespace KVR
