#include "TestSupport.h"
#include <gtest/gtest.h>
#include <iostream>

int main (int argc, char** argv)
{
    // Before any thread starts: the process and all it starts write only in folders of their own.
    const TestSupport::OwnFolders folders;

    if (! folders.isReady())
    {
        std::cerr << "the tests need folders of their own: " << folders.whyNotReady() << std::endl;
        return 2;
    }

    TestSupport::prepareDisplayLikeAHost();

    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
