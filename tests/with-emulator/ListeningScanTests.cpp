// The listening scan: units found by hearing their streams on the stream port, each asked for its serial.

#include "LinkTestSupport.h"
#include "link/Interruptible.h"
#include "processor/ListeningScan.h"
#include <gtest/gtest.h>
#include <thread>

using namespace KVR;

namespace
{
    constexpr uint16_t httpPort = 18080;

    // A unit on a loopback address that answers "/dinfo" but streams nothing: the test sends the datagrams.
    std::unique_ptr<emu::EmulatedUnit> quietUnit (const char* address, const char* serial)
    {
        auto c = LinkTest::loopbackUnit (address);
        c.httpPort = httpPort;
        c.serial = serial;
        auto unit = std::make_unique<emu::EmulatedUnit> (c);
        unit->start();
        unit->setFaults (LinkTest::silentStream());
        return unit;
    }

    // A probe bind of our own could keep the scan's socket out of the port: give the scan a moment instead,
    // one long enough for a thread started on a loaded machine under the sanitizers.
    constexpr int scanBindMs = 750;

    void waitForTheScansBind()
    {
        TestSupport::pumpFor (scanBindMs);
    }

    struct Scan
    {
        // Scans on a thread of its own while the test sends; the message loop runs meanwhile.
        FoundUnits run (int listenMs, const std::vector<const char*>& senders, int copies = 1)
        {
            FoundUnits found;
            std::atomic<bool> done { false };
            std::thread worker ([&] { found = ListeningScan::scan (listenMs, *link.finder, [] { return false; }); done = true; });

            waitForTheScansBind();

            for (auto* sender : senders)
                for (int i = 0; i < copies; ++i)
                    EXPECT_TRUE (LinkTest::sendFrom (sender, ListeningScan::port, "x"));

            TestSupport::pumpUntil ([&] { return done.load(); }, listenMs + 20000);
            worker.join();
            return found;
        }

        LinkTestSupport::DeviceLink link { httpPort };
    };
} // namespace

TEST (ListeningScan, SendersListedInOrderOnceEachWithTheirSerials)
{
    REQUIRE_PRIVATE_NETWORK();
    auto a = quietUnit ("127.0.0.2", "ORVA000001");
    auto b = quietUnit ("127.0.0.3", "ORVB000002");
    auto e = quietUnit ("127.0.0.5", "ORV\xed\xa0\x80" "0001");   // a lone surrogate: no unit sends it

    struct Case { const char* name; std::vector<const char*> senders; int copies; FoundUnits expected; };
    const Case cases[] = {
        { "B, A, B", { "127.0.0.3", "127.0.0.2", "127.0.0.3" }, 1,
          { { "127.0.0.3", "ORVB000002" }, { "127.0.0.2", "ORVA000001" } } },
        { "three from one sender", { "127.0.0.2" }, 3, { { "127.0.0.2", "ORVA000001" } } },
        { "a sender without a serial", { "127.0.0.4", "127.0.0.2" }, 1, { { "127.0.0.2", "ORVA000001" } } },
        { "a sender whose serial no unit sends", { "127.0.0.5", "127.0.0.2" }, 1, { { "127.0.0.2", "ORVA000001" } } },
        { "nothing heard", {}, 1, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Scan scan;
        EXPECT_EQ (scan.run (scanBindMs + 1000, c.senders, c.copies), c.expected);
    }
}

TEST (ListeningScan, PublishingReplacesTheListOrCreatesIt)
{
    juce::ValueTree state ("ORVELRC");

    ListeningScan::publish (state, {});
    ASSERT_TRUE (state.getChildWithName (DEVICE_IP_LIST).isValid());
    EXPECT_EQ (state.getChildWithName (DEVICE_IP_LIST).getNumChildren(), 0);

    ListeningScan::publish (state, { { "10.0.0.2", "ORVA000001" }, { "10.0.0.3", "ORVB000002" } });
    const auto list = state.getChildWithName (DEVICE_IP_LIST);
    ASSERT_EQ (list.getNumChildren(), 2);
    EXPECT_EQ (list.getChild (1)[DEVICE_IP].toString(), "10.0.0.3");
    EXPECT_EQ (list.getChild (1)[SERIAL].toString(), "ORVB000002");

    ListeningScan::publish (state, {});
    EXPECT_EQ (state.getChildWithName (DEVICE_IP_LIST).getNumChildren(), 0);
    EXPECT_EQ (state.getNumChildren(), 1);
}

TEST (ListeningScan, SharesThePortWithAReuseSocketAndGivesWayToAnExclusiveOne)
{
    REQUIRE_PRIVATE_NETWORK();
    auto a = quietUnit ("127.0.0.2", "ORVA000001");

    {
        juce::DatagramSocket receiver;
        receiver.setEnablePortReuse (true);
        ASSERT_TRUE (receiver.bindToPort (ListeningScan::port));

        Scan scan;
        EXPECT_EQ (scan.run (scanBindMs + 1000, { "127.0.0.2" }), (FoundUnits { { "127.0.0.2", "ORVA000001" } }));
    }

    juce::DatagramSocket exclusive;
    exclusive.setEnablePortReuse (false);
    ASSERT_TRUE (exclusive.bindToPort (ListeningScan::port));

    const auto start = monotonicMs();
    EXPECT_TRUE (ListeningScan::listenForSenders (5000, [] { return false; }).empty());
    EXPECT_LT (monotonicMs() - start, 1000);
}

TEST (ListeningScan, BoundedInSendersAndEndedByAStop)
{
    REQUIRE_PRIVATE_NETWORK();

    // Forty senders are cut to the first 32.
    {
        std::vector<uint32_t> heard;
        std::thread worker ([&] { heard = ListeningScan::listenForSenders (scanBindMs + 1000, [] { return false; }); });
        waitForTheScansBind();

        for (int i = 0; i < 40; ++i)
            LinkTest::sendFrom ("127.0.0." + juce::String (10 + i), ListeningScan::port, "x");

        worker.join();
        ASSERT_EQ (heard.size(), (size_t) ListeningScan::maxSenders);
        EXPECT_EQ (heard.front(), 0x7f00000au);
        EXPECT_EQ (heard.back(), 0x7f00000au + 31);
    }

    // A stop while listening ends it within a slice.
    {
        std::atomic<bool> stop { false };
        int64_t endedAt = 0;
        std::thread worker ([&] { ListeningScan::listenForSenders (20000, [&] { return stop.load(); }); endedAt = monotonicMs(); });
        waitForTheScansBind();
        const auto stoppedAt = monotonicMs();
        stop = true;
        worker.join();
        EXPECT_LT (endedAt - stoppedAt, 250);
    }

    // A stop between the serial requests: the request under way ends, and no further one is made.
    {
        auto hanging = quietUnit ("127.0.0.2", "ORVA000001");
        hanging->setFaults ([] { auto f = LinkTest::silentStream(); f.neverAnswer = true; return f; }());
        auto other = quietUnit ("127.0.0.3", "ORVB000002");

        LinkTestSupport::DeviceLink link (httpPort);
        juce::ThreadPool pool (1);
        pool.addJob ([&] { ListeningScan::scan (scanBindMs + 1000, *link.finder, [] { return currentJobShouldExit(); }); });
        waitForTheScansBind();
        LinkTest::sendFrom ("127.0.0.2", ListeningScan::port, "x");
        LinkTest::sendFrom ("127.0.0.3", ListeningScan::port, "x");

        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return ! hanging->requests().empty(); }, 5000));
        const auto stoppedAt = monotonicMs();
        EXPECT_TRUE (pool.removeAllJobs (true, 5000));
        EXPECT_LT (monotonicMs() - stoppedAt, 500);
        EXPECT_TRUE (other->requests().empty());
    }
}
