#pragma once

#include "EmulatedUnit.h"
#include "NetNamespace.h"

#include <memory>
#include <string>
#include <vector>

namespace emu
{

/** A sealed test network: a bridge in the test's own (private) network namespace holding the first address
    of the subnet, and one further namespace per emulated unit, joined to the bridge by a veth pair, with
    the unit at the next free address (10.77.0.2, .3, ... by default, broadcast address set). A broadcast
    from the test side reaches every unit; each unit's stream broadcast reaches the test side.

    Refuses to run (throws) in the machine's own network namespace. Everything it made is removed when it
    is destroyed, also when a test fails part-way. One at a time per namespace. */
class TestNetwork
{
public:
    struct Options
    {
        std::string subnet = "10.77.0";   // the first three octets of a /24
        std::string bridgeName = "emu-br0";
    };

    TestNetwork();
    explicit TestNetwork (Options options);
    ~TestNetwork();

    TestNetwork (const TestNetwork&) = delete;
    TestNetwork& operator= (const TestNetwork&) = delete;

    /** Makes a namespace for a new unit at the next free address and starts the unit there. The config's
        bindAddress and netnsFd are set here; everything else is used as given. */
    EmulatedUnit& addUnit (UnitConfig config = {});

    EmulatedUnit& unit (std::size_t index);
    std::size_t unitCount() const { return units.size(); }
    std::string unitAddress (std::size_t index) const;

    std::string hostAddress() const { return options.subnet + ".1"; }       // the test side
    std::string broadcastAddress() const { return options.subnet + ".255"; }

    /** The unit goes silent for silentMs and comes back, at newAddress (in the subnet) when given: the
        address is moved on the unit's interface while it is down. */
    void rebootUnit (std::size_t index, int silentMs, const std::string& newAddress = {});

private:
    struct Slot
    {
        NetNamespace ns;                     // declared first: outlives the unit that lives in it
        std::string hostLink;
        std::string address;
        std::unique_ptr<EmulatedUnit> unit;
    };

    void removeEverything() noexcept;

    Options options;
    NetNamespace testSide;
    bool bridgeMade = false;
    std::vector<std::unique_ptr<Slot>> units;
    int nextHost = 2;
};

} // namespace emu
