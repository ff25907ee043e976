#include "TestSupport.h"
#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    TestSupport::prepareDisplayLikeAHost();

    // Each test process gets user folders of its own, so no test reads or leaves files in a real home.
    const TestSupport::FreshUserFolders userFolders;

    if (! userFolders.isReady())
        return 2;

    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
