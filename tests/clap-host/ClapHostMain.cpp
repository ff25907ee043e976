#include "support/OwnFolders.h"
#include <gtest/gtest.h>
#include <iostream>

int main (int argc, char** argv)
{
    // Before any thread starts: the plug-in, loaded into this process, writes only in folders of its own.
    const TestSupport::OwnFolders folders;

    if (! folders.isReady())
    {
        std::cerr << "the tests need folders of their own: " << folders.whyNotReady() << std::endl;
        return 2;
    }

    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
