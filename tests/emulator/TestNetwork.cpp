/*
 * Builds and removes a sealed test network with the ip tool: a bridge in the test's own namespace
 * and, for each unit, a fresh namespace joined to the bridge by a veth pair. Every ip call goes
 * through NetNamespace::runCommand, so it acts in the namespace of the object it is called on. The
 * constructor checks the namespace, makes the bridge and rolls back on failure. addUnit() wires
 * the links and starts an EmulatedUnit in its namespace. removeEverything() stops the units before
 * deleting links and runs from the destructor and from a failed constructor.
 */
#include "TestNetwork.h"
#include "Clock.h"
#include <chrono>
#include <thread>

#include <iostream>
#include <stdexcept>

#include <arpa/inet.h>
#include <net/if.h>

namespace emu
{
namespace
{
    // Every unit's interface gets this name; there is no clash because each sits in its own
    // namespace.
    constexpr const char* unitLink = "eth0";

    std::string prefixLength24 (const std::string& address)
    {
        return address + "/24";
    }

    void checkSubnet (const std::string& subnet)
    {
        in_addr a {};

        if (::inet_pton (AF_INET, (subnet + ".0").c_str(), &a) != 1)
            throw std::invalid_argument ("the test subnet must be three octets such as 10.77.0: '" + subnet + "'");
    }
} // namespace

TestNetwork::TestNetwork() : TestNetwork (Options {}) {}

namespace
{
    void waitUntilLinkIsUp (const NetNamespace& ns, const std::string& link)
    {
        // Polls the link state every 5 ms for up to 5000 ms; each poll runs ip through a new
        // thread and a new process.
        const auto deadline = monotonicMs() + 5000;

        while (ns.runCommand ({ "ip", "-o", "link", "show", "dev", link }).find ("state UP") == std::string::npos)
        {
            if (monotonicMs() > deadline)
                throw std::runtime_error ("the link " + link + " did not come up");

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }
}

// The comma operator runs the namespace check before NetNamespace::current(), so no descriptor is
// opened when the check throws. options is declared before testSide, so it is already set here.
TestNetwork::TestNetwork (Options o) : options (std::move (o)), testSide ((requirePrivateNetworkNamespace ("the test network"),
                                                                           NetNamespace::current()))
{
    checkSubnet (options.subnet);

    // if_nametoindex looks in the calling thread's namespace, which is the one testSide holds.
    if (::if_nametoindex (options.bridgeName.c_str()) != 0)
        throw std::runtime_error ("the bridge " + options.bridgeName + " already exists in this network namespace: "
                                  "another test network runs here, or a crashed one left it; give each test "
                                  "process a namespace of its own");

    try
    {
        testSide.runCommand ({ "ip", "link", "set", "lo", "up" });
        testSide.runCommand ({ "ip", "link", "add", options.bridgeName, "type", "bridge" });
        // Set right after the bridge exists, so a later failure makes removeEverything delete it,
        // while an earlier failure leaves nothing to delete.
        bridgeMade = true;
        testSide.runCommand ({ "ip", "addr", "add", prefixLength24 (hostAddress()), "broadcast", broadcastAddress(),
                               "dev", options.bridgeName });
        testSide.runCommand ({ "ip", "link", "set", options.bridgeName, "up" });
    }
    catch (...)
    {
        // A constructor that throws gets no destructor call, so the rollback happens here.
        removeEverything();
        throw;
    }
}

TestNetwork::~TestNetwork()
{
    removeEverything();
}

void TestNetwork::removeEverything() noexcept
{
    // Units are stopped first, so none is still using its interface when the links go.
    for (auto& slot : units)
        slot->unit.reset();

    // Deleting one end of a veth pair deletes both; closing the namespaces would do it too.
    for (auto& slot : units)
    {
        // Errors are printed rather than thrown, because this runs from the destructor and is
        // noexcept.
        try { testSide.runCommand ({ "ip", "link", "del", slot->hostLink }); }
        catch (const std::exception& e) { std::cerr << "test network teardown: " << e.what() << "\n"; }
    }

    // Destroying each slot closes its namespace descriptor.
    units.clear();

    if (bridgeMade)
    {
        try { testSide.runCommand ({ "ip", "link", "del", options.bridgeName }); }
        catch (const std::exception& e) { std::cerr << "test network teardown: " << e.what() << "\n"; }

        // Cleared so that a repeated call does not try the deletion again.
        bridgeMade = false;
    }
}

EmulatedUnit& TestNetwork::addUnit (UnitConfig config)
{
    // Hosts run from 2 to 254; .1 is the bridge and .255 is the broadcast address.
    if (nextHost > 254)
        throw std::runtime_error ("the test subnet is full");

    // nextHost grows even if the setup below fails, so an address whose setup failed is not handed
    // out again. For example, with two units already made, host is 4, giving host link "emu-h4",
    // peer "emu-u4" and address subnet.4.
    const int host = nextHost++;
    auto slot = std::make_unique<Slot> (Slot { NetNamespace::createFresh(), "emu-h" + std::to_string (host),
                                               options.subnet + "." + std::to_string (host), nullptr });
    const auto peer = "emu-u" + std::to_string (host);

    // A failure here leaves no link behind, which is why this call sits outside the try block.
    testSide.runCommand ({ "ip", "link", "add", slot->hostLink, "type", "veth", "peer", "name", peer });

    try
    {
        testSide.runCommand ({ "ip", "link", "set", slot->hostLink, "master", options.bridgeName });
        testSide.runCommand ({ "ip", "link", "set", slot->hostLink, "up" });
        // Moves the peer end into the unit's namespace by its /proc path; from here on it is
        // configured from inside that namespace.
        testSide.runCommand ({ "ip", "link", "set", peer, "netns", slot->ns.path() });

        slot->ns.runCommand ({ "ip", "link", "set", "lo", "up" });
        // The rename happens after the move, so the shared name never meets another unit's
        // interface.
        slot->ns.runCommand ({ "ip", "link", "set", peer, "name", unitLink });
        slot->ns.runCommand ({ "ip", "addr", "add", prefixLength24 (slot->address), "broadcast", broadcastAddress(),
                               "dev", unitLink });
        slot->ns.runCommand ({ "ip", "link", "set", unitLink, "up" });

        // A veth pair's carrier comes up a moment after "up"; a probe sent before then is lost.
        waitUntilLinkIsUp (testSide, slot->hostLink);
        waitUntilLinkIsUp (slot->ns, unitLink);

        config.bindAddress = slot->address;
        config.netnsFd = slot->ns.fd();
        // config is this call's own copy, so the caller's UnitConfig stays unchanged.
        slot->unit = std::make_unique<EmulatedUnit> (config);
        slot->unit->start();
    }
    catch (...)
    {
        slot->unit.reset();

        // Deleting the host end also removes its peer inside the unit's namespace. The slot then
        // goes out of scope and closes the namespace.
        try { testSide.runCommand ({ "ip", "link", "del", slot->hostLink }); }
        catch (const std::exception&) {}

        throw;
    }

    // Slots are held by pointer, so the returned reference stays valid as units grows.
    units.push_back (std::move (slot));
    return *units.back()->unit;
}

EmulatedUnit& TestNetwork::unit (std::size_t index)
{
    // at() throws std::out_of_range for a bad index.
    return *units.at (index)->unit;
}

std::string TestNetwork::unitAddress (std::size_t index) const
{
    return units.at (index)->address;
}

void TestNetwork::rebootUnit (std::size_t index, int silentMs, const std::string& newAddress)
{
    auto& slot = *units.at (index);

    // An empty or unchanged address means a plain reboot with no interface change.
    if (newAddress.empty() || newAddress == slot.address)
    {
        slot.unit->reboot (silentMs);
        return;
    }

    if (newAddress.rfind (options.subnet + ".", 0) != 0)
        throw std::invalid_argument (newAddress + " is not in the test subnet " + options.subnet + ".0/24");

    // The callback moves the address on eth0 while the unit is down. slot.address changes only
    // after both ip commands succeed.
    slot.unit->reboot (silentMs, newAddress, [&] {
        slot.ns.runCommand ({ "ip", "addr", "del", prefixLength24 (slot.address), "dev", unitLink });
        slot.ns.runCommand ({ "ip", "addr", "add", prefixLength24 (newAddress), "broadcast", broadcastAddress(),
                              "dev", unitLink });
        slot.address = newAddress;
    });
}

} // namespace emu
