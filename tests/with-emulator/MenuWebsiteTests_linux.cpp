#include "MenuTestSupport.h"
#include "support/StubOpener.h"

using namespace MenuTest;

// The browser gets exactly the unit's page, and only for a strict address: JUCE hands the URL to a shell.
TEST_F (MenuFixture, WebsiteOpensOnlyAStrictAddress)
{
    TestSupport::StubOpener opener;

    panel->handleMenuResult (MainMenu::website);
    ASSERT_TRUE (opener.waitForCalls (1));
    EXPECT_EQ (opener.calls(), juce::StringArray ({ "http://127.0.0.2" }));

    for (const auto* address : { "", "1.2.3.4\"; touch x; \"" })
    {
        state().setProperty (KVR::DEVICE_IP, address, nullptr);
        panel->handleMenuResult (MainMenu::website);
    }

    TestSupport::pumpFor (500);
    EXPECT_EQ (opener.calls().size(), 1);

    panel->handleMenuResult (MainMenu::checkForUpdates);
    ASSERT_TRUE (opener.waitForCalls (2));
    EXPECT_EQ (opener.calls()[1], MainMenu::makerWebsite);
}
