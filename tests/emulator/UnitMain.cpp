// orvel-emulated-unit: one emulated unit as a program, for trying the app without the hardware.
// Runs only inside a private network namespace (see run-in-netns).

#include "Clock.h"
#include "EmulatedUnit.h"
#include "TestNetwork.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace
{
    // '--help' exits with 0 after printing this, and an unknown option exits with 2.
    void printUsage (const char* program)
    {
        std::cout << "Usage: " << program << " [options]\n"
            "  --address A         the unit's own address, to bind and send from (default 127.0.0.1)\n"
            "  --http-port N       HTTP port (default 80; 0 picks a free one)\n"
            "  --stream-port N     stream port that \"/info\" names and the stream goes to (default 50004)\n"
            "  --serial S          ten-character serial number (default ORV0000001)\n"
            "  --name NAME         device name (default ORVELRC)\n"
            "  --stream-to A[:P]   send the stream to one address (and port) instead of the subnet broadcast\n"
            "  --broadcast         send the stream to the subnet's broadcast address (default; 127.0.0.1 on loopback)\n"
            "  --interval-ms N     stream interval (default 100)\n"
            "  --discovery-port N  port of the discovery probe (default 4029; 0: no answer)\n"
            "  --knob ID:VALUE[:1] initial control value, :1 for manual override (repeatable)\n"
            "  --comp N            initial gain reduction (0..255)\n"
            "  --demo              turn knob 1 by hand and move the gain reduction, so a client has something to follow;\n"
            "                      print each change of the Bypass control (an identify blink shows there)\n"
            "  --test-network      run the unit in a namespace of its own at 10.77.0.2, joined to this one by a\n"
            "                      bridge at 10.77.0.1, so that broadcasts work as on a real network (--address ignored)\n"
            "  --units N           with --test-network: N units at 10.77.0.2, .3, ..., serials ORV0000001, ...\n"
            "                      (commands act on the first)\n"
            "  --verbose           print every request and probe, each unit's after its address\n"
            "  --control-port N    also take commands over TCP on 127.0.0.1:N, one a line, each answer ended by \"end\"\n"
            "Commands on standard input:\n"
            "  knob ID VALUE [0|1] | comp N | fault NAME on|off [ARG] | faults clear | reboot MS [ADDRESS] | status |\n"
            "  requests | probes | quit\n"
            "  fault names: refuse never-answer slow close-early wrong-serial wrong-name info-500 info-port oversized\n"
            "               silent flood malformed\n";
        std::cout << "               unanswered (connects get no answer at all)\n";
    }

    int parsePort (const char* text)
    {
        char* end = nullptr;
        // Base 10, and the whole text must be digits: "80" gives 80, while "", "8o" and "70000"
        // throw std::invalid_argument.
        const long v = std::strtol (text, &end, 10);

        if (*text == '\0' || *end != '\0' || v < 0 || v > 65535)
            throw std::invalid_argument (std::string ("not a port: ") + text);

        return static_cast<int> (v);
    }

    void parseKnobOption (const std::string& text, emu::EmulatedUnit& unit)
    {
        std::istringstream in (text);
        int id = -1;
        double value = 0;
        char colon = 0;
        int manual = 0;

        // "3:64.5:1" reads id 3, ':', 64.5, then ':' and 1, which makes a manual turn. "3:64.5"
        // stops after the value, so manual stays 0.
        if (! (in >> id >> colon >> value) || colon != ':')
            throw std::invalid_argument ("--knob wants ID:VALUE[:1], got " + text);

        // A third part must also begin with ':', otherwise the option is refused.
        if (in >> colon >> manual && colon != ':')
            throw std::invalid_argument ("--knob wants ID:VALUE[:1], got " + text);

        unit.turnKnob (id, value, manual != 0);
    }

    bool applyFault (emu::Faults& f, const std::string& name, bool on, const std::string& arg)
    {
        // With "on", info-port takes its number (stoll throws on text, and the command loop prints
        // that), wrong-serial and wrong-name fall back to fixed strings, and oversized uses 256
        // KiB. With "off", each field goes back to false, 0 or nullopt.
        if (name == "refuse")            f.refuseConnections = on;
        else if (name == "unanswered")   f.connectsUnanswered = on;
        else if (name == "never-answer") f.neverAnswer = on;
        else if (name == "slow")         f.answerSlowly = on;
        else if (name == "close-early")  f.closeEarly = on;
        else if (name == "info-500")     f.infoServerError = on;
        else if (name == "info-port")    f.infoPort = on && ! arg.empty() ? std::optional<long long> (std::stoll (arg)) : std::nullopt;
        else if (name == "silent")       f.silentStream = on;
        else if (name == "flood")        f.floodStream = on;
        else if (name == "malformed")    f.malformedStream = on;
        else if (name == "oversized")    f.oversizedReplyBytes = on ? 256 * 1024 : 0;
        else if (name == "wrong-serial") f.dinfoSerial = on ? std::optional<std::string> (arg.empty() ? "XXX0000000" : arg) : std::nullopt;
        else if (name == "wrong-name")   f.dinfoName = on ? std::optional<std::string> (arg.empty() ? "OTHERDEV" : arg) : std::nullopt;
        else return false;

        // An unknown name returns false earlier and leaves f as it was.
        return true;
    }

    void printStatus (const emu::EmulatedUnit& unit, std::ostream& out)
    {
        // Prints one line of unit state, then one line per control, each marked when it was set by
        // hand.
        out << (unit.isUp() ? "up" : "down") << " at " << unit.address() << ", HTTP port " << unit.httpPort()
                  << ", stream to " << unit.streamDestination() << ", comp " << unit.gainReduction() << "\n";

        const auto controls = unit.controls();

        for (int id = 0; id < emu::kControlCount; ++id)
            out << "  control " << id << ": " << emu::formatValue (controls[(size_t) id].value)
                      << (controls[(size_t) id].manualOverride ? " (by hand)" : "") << "\n";
    }

    void printRequest (const emu::HttpRequestRecord& r, std::ostream& out)
    {
        // Arrival time, sender, method and target, separated by spaces.
        out << r.arrivalMs << " " << r.fromAddress << " " << r.method << " " << r.target << "\n";
    }

    void printProbe (const emu::ProbeRecord& p, std::ostream& out)
    {
        out << p.arrivalMs << " probe from " << p.fromAddress << ":" << p.fromPort << (p.answered ? " answered" : " ignored") << "\n";
    }

    // Handles one command line. Every reply goes to out, so standard input and control-port
    // clients share this code. A blank line does nothing.
    void runCommand (const std::string& line, emu::EmulatedUnit& unit, emu::TestNetwork* network, bool& quit, std::ostream& out)
    {
        std::istringstream in (line);
        std::string word;

        if (! (in >> word))
            return;

        if (word == "quit" || word == "exit")
        {
            // Only sets the flag; the main loop ends at its next check.
            quit = true;
        }
        else if (word == "knob")
        {
            int id = -1, manual = 0;
            double value = 0;

            // ID and VALUE are required; the override flag is optional.
            if (in >> id >> value)
            {
                in >> manual;
                unit.turnKnob (id, value, manual != 0);
            }
            else
                out << "knob ID VALUE [0|1]\n";
        }
        else if (word == "comp")
        {
            int comp = 0;

            // A value that is not a number is ignored without a reply.
            if (in >> comp)
                unit.setGainReduction (comp);
        }
        else if (word == "faults")
        {
            // "faults" (plural) clears them all, while "fault" sets one.
            unit.clearFaults();
        }
        else if (word == "fault")
        {
            std::string name, state, arg;
            in >> name >> state >> arg;
            // Works on a copy and writes it back only when the state is on or off and the name is
            // known.
            auto f = unit.faults();

            if (state != "on" && state != "off")
                out << "fault NAME on|off [ARG]\n";
            else if (! applyFault (f, name, state == "on", arg))
                out << "no fault named " << name << "\n";
            else
                unit.setFaults (f);
        }
        else if (word == "reboot")
        {
            int ms = 1000;
            std::string address;
            in >> ms >> address;

            // With a test network the reboot goes through TestNetwork, so the address can move on
            // the interface. Index 0 is the unit that `unit` refers to.
            if (network != nullptr)
                network->rebootUnit (0, ms, address);
            else
                unit.reboot (ms, address);
        }
        else if (word == "requests")
        {
            // Lists every record so far, not only the new ones.
            for (const auto& r : unit.requests())
                printRequest (r, out);
        }
        else if (word == "probes")
        {
            for (const auto& p : unit.probes())
                printProbe (p, out);
        }
        else if (word == "status")
        {
            printStatus (unit, out);
        }
        else
        {
            out << "unknown command: " << word << "\n";
        }
    }

    /** Commands over TCP on loopback, for a client that cannot write to standard input (a test program
        under Wine): one command a line, its answer ended by a line "end". */
    class ControlPort
    {
    public:
        explicit ControlPort (int port)
        {
            // Bound to loopback only, so only this machine can connect.
            listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // SO_REUSEADDR, set next, lets a restarted program bind the same port while
            // connections from an earlier run are still closing.
            const int on = 1;
            ::setsockopt (listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
            sockaddr_in a {};
            a.sin_family = AF_INET;
            a.sin_port = htons ((std::uint16_t) port);
            a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

            // A failure of socket, bind or listen throws here, including when the port is already
            // in use.
            if (listener < 0 || ::bind (listener, reinterpret_cast<const sockaddr*> (&a), sizeof (a)) != 0
                || ::listen (listener, 8) != 0)
                throw std::runtime_error ("cannot listen on 127.0.0.1:" + std::to_string (port));
        }

        ~ControlPort()
        {
            for (auto& c : clients)
                ::close (c.fd);

            ::close (listener);
        }

        void addTo (std::vector<pollfd>& fds) const
        {
            // serve() depends on this layout: the listener first, then one entry per client in the
            // order of clients.
            fds.push_back ({ listener, POLLIN, 0 });

            for (auto& c : clients)
                fds.push_back ({ c.fd, POLLIN, 0 });
        }

        /** Serves what poll() found ready; `first` is where addTo() began in `fds`. */
        void serve (const std::vector<pollfd>& fds, std::size_t first,
                    const std::function<void (const std::string&, std::ostream&)>& run)
        {
            // clients must not have changed since addTo(), because entry first + 1 + i belongs to
            // client i. Closed clients are only marked -1 in this loop, so the indices hold
            // throughout it.
            for (std::size_t i = 0; i < clients.size(); ++i)
            {
                auto& c = clients[i];

                if (fds[first + 1 + i].revents == 0)
                    continue;

                char buffer[1024];
                const auto n = ::read (c.fd, buffer, sizeof (buffer));

                // End of file or a read error closes the client.
                if (n <= 0)
                {
                    ::close (c.fd);
                    c.fd = -1;
                    continue;
                }

                c.pending.append (buffer, (std::size_t) n);

                // Each complete line runs, and a partial one waits in pending for more bytes. For
                // example, pending "status\nkno" runs "status" and keeps "kno".
                for (auto nl = c.pending.find ('\n'); nl != std::string::npos; nl = c.pending.find ('\n'))
                {
                    std::ostringstream answer;
                    run (c.pending.substr (0, nl), answer);
                    answer << "end\n";
                    const auto text = answer.str();
                    c.pending.erase (0, nl + 1);

                    for (std::size_t sent = 0; sent < text.size();)
                    {
                        // MSG_NOSIGNAL keeps a vanished client from raising SIGPIPE; a failed send
                        // drops only the rest of this answer.
                        const auto w = ::send (c.fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);

                        if (w <= 0)
                            break;

                        sent += (std::size_t) w;
                    }
                }
            }

            // Closed clients are removed only now, after the index-based loop.
            clients.erase (std::remove_if (clients.begin(), clients.end(), [] (const Client& c) { return c.fd < 0; }),
                           clients.end());

            // A new client is accepted after the sweep and is polled from the next round on.
            if (fds[first].revents != 0)
                if (const int fd = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0)
                    clients.push_back ({ fd, {} });
        }

    private:
        // pending holds received bytes that do not yet end in a newline.
        struct Client { int fd; std::string pending; };
        int listener = -1;
        std::vector<Client> clients;
    };
} // namespace

int main (int argc, char** argv)
{
    emu::UnitConfig config;
    std::vector<std::string> knobOptions;
    int initialComp = 0, unitCount = 1, controlPort = 0;
    bool demo = false, verbose = false, ownNamespace = false;

    // There are only long options, since the short option string is empty; each val is the key for
    // the switch below.
    static const option longOptions[] = {
        { "address", required_argument, nullptr, 'a' },
        { "http-port", required_argument, nullptr, 'h' },
        { "stream-port", required_argument, nullptr, 's' },
        { "serial", required_argument, nullptr, 'n' },
        { "name", required_argument, nullptr, 'N' },
        { "stream-to", required_argument, nullptr, 't' },
        { "broadcast", no_argument, nullptr, 'b' },
        { "interval-ms", required_argument, nullptr, 'i' },
        { "discovery-port", required_argument, nullptr, 'd' },
        { "knob", required_argument, nullptr, 'k' },
        { "comp", required_argument, nullptr, 'c' },
        { "demo", no_argument, nullptr, 'D' },
        { "verbose", no_argument, nullptr, 'v' },
        { "test-network", no_argument, nullptr, 'T' },
        { "units", required_argument, nullptr, 'u' },
        { "control-port", required_argument, nullptr, 'C' },
        { "help", no_argument, nullptr, 'H' },
        { nullptr, 0, nullptr, 0 },
    };

    try
    {
        for (int opt; (opt = getopt_long (argc, argv, "", longOptions, nullptr)) != -1;)
        {
            switch (opt)
            {
                case 'a': config.bindAddress = optarg; break;
                case 'h': config.httpPort = (std::uint16_t) parsePort (optarg); break;
                case 's': config.streamPort = (std::uint16_t) parsePort (optarg); break;
                case 'n': config.serial = optarg; break;
                case 'N': config.deviceName = optarg; break;
                // atoi gives 0 for text that is not a number.
                case 'i': config.streamIntervalMs = std::atoi (optarg); break;
                case 'd': config.discoveryPort = (std::uint16_t) parsePort (optarg); break;
                case 'k': knobOptions.emplace_back (optarg); break;
                case 'c': initialComp = std::atoi (optarg); break;
                case 'D': demo = true; break;
                case 'v': verbose = true; break;
                case 'T': ownNamespace = true; break;
                case 'u': unitCount = std::atoi (optarg); break;
                case 'C': controlPort = parsePort (optarg); break;
                // Empties the target and port, returning to the default destination the usage text
                // describes.
                case 'b': config.streamTarget.clear(); config.streamTargetPort = 0; break;
                case 't':
                {
                    std::string target (optarg);
                    const auto colon = target.find (':');
                    config.streamTarget = target.substr (0, colon);
                    config.streamTargetPort = colon == std::string::npos ? 0 : (std::uint16_t) parsePort (target.c_str() + colon + 1);
                    break;
                }
                case 'H': printUsage (argv[0]); return 0;
                default:  printUsage (argv[0]); return 2;
            }
        }

        // More than one unit needs --test-network. A non-numeric --units reads as 0 and is refused
        // too.
        if (unitCount < 1 || unitCount > 200 || (unitCount > 1 && ! ownNamespace))
            throw std::invalid_argument ("--units wants 1..200, and --test-network");

        // Leftover non-option arguments are refused.
        if (optind < argc)
        {
            printUsage (argv[0]);
            return 2;
        }
    }
    catch (const std::exception& e)
    {
        std::cerr << e.what() << "\n";
        return 2;
    }

    // Signals arrive through a descriptor, polled together with standard input.
    sigset_t signals;
    sigemptyset (&signals);
    sigaddset (&signals, SIGINT);
    sigaddset (&signals, SIGTERM);
    // Blocked before TestNetwork or any unit starts threads, and new threads take the mask of the
    // thread that creates them. So SIGINT and SIGTERM reach only signalFd, and the loop ends in
    // order.
    pthread_sigmask (SIG_BLOCK, &signals, nullptr);
    const int signalFd = signalfd (-1, &signals, SFD_CLOEXEC);

    std::unique_ptr<emu::TestNetwork> network;
    std::unique_ptr<emu::EmulatedUnit> ownUnit;
    emu::EmulatedUnit* unitPointer = nullptr;
    std::vector<emu::EmulatedUnit*> allUnits;

    try
    {
        if (ownNamespace)
        {
            network = std::make_unique<emu::TestNetwork>();
            const auto firstSerial = config.serial;

            for (int i = 0; i < unitCount; ++i)
            {
                auto c = config;

                // Unit 0 keeps the given serial, and unit i gets "ORV" with i + 1 in seven digits:
                // i = 1 gives "ORV0000002".
                if (i > 0)
                {
                    char serial[16];
                    std::snprintf (serial, sizeof (serial), "ORV%07d", i + 1);
                    c.serial = serial;
                }

                // addUnit() starts each unit in its own namespace.
                allUnits.push_back (&network->addUnit (c));
            }

            unitPointer = allUnits.front();
            config.serial = firstSerial;
        }
        else
        {
            ownUnit = std::make_unique<emu::EmulatedUnit> (config);
            unitPointer = ownUnit.get();
            allUnits.push_back (unitPointer);
        }

        // The knob options and the initial comp apply to the first unit only.
        for (auto& k : knobOptions)
            parseKnobOption (k, *unitPointer);

        unitPointer->setGainReduction (initialComp);
        unitPointer->start();
    }
    catch (const std::exception& e)
    {
        std::cerr << "orvel-emulated-unit: " << e.what() << "\n";
        return 2;
    }

    auto& unit = *unitPointer;

    // Each line ends with std::endl, so a program reading standard output through a pipe sees it
    // at once.
    for (auto* u : allUnits)
        std::cout << "emulated " << config.deviceName << " unit at " << u->address() << ": HTTP port " << u->httpPort()
                  << ", stream to " << u->streamDestination() << " every " << config.streamIntervalMs << " ms, serial "
                  << u->config().serial << ", discovery port " << config.discoveryPort << std::endl;

    std::unique_ptr<ControlPort> control;

    try
    {
        if (controlPort > 0)
            control = std::make_unique<ControlPort> (controlPort);
    }
    catch (const std::exception& e)
    {
        std::cerr << "orvel-emulated-unit: " << e.what() << "\n";
        return 2;
    }

    if (control != nullptr)
        std::cout << "commands on 127.0.0.1:" << controlPort << std::endl;

    bool quit = false, stdinOpen = true;
    std::string pending;
    // Per-unit counts of records already printed or checked, indexed like allUnits.
    std::vector<std::size_t> requestsShown (allUnits.size(), 0), probesShown (allUnits.size(), 0);
    std::vector<std::size_t> bypassRequestsSeen (allUnits.size(), 0);
    // Each unit's Bypass value (control 0) as last seen, so that only changes are printed.
    std::vector<double> lastBypass;

    for (auto* u : allUnits)
        lastBypass.push_back (u->control (0).value);
    const auto startMs = emu::monotonicMs();

    // Every command acts on the first unit. An exception from a command is printed to the same
    // output, so a bad command does not end the program.
    const auto run = [&] (const std::string& line, std::ostream& out)
    {
        try { runCommand (line, unit, network.get(), quit, out); }
        catch (const std::exception& e) { out << e.what() << "\n"; }
    };

    while (! quit)
    {
        // When standard input is closed its entry gets fd -1, which poll ignores; the entry keeps
        // the control port's entries starting at index 2.
        std::vector<pollfd> fds { { signalFd, POLLIN, 0 }, { stdinOpen ? STDIN_FILENO : -1, POLLIN, 0 } };

        if (control != nullptr)
            control->addTo (fds);

        ::poll (fds.data(), (nfds_t) fds.size(), 100);

        // A pending signal ends the loop. The 100 ms poll timeout paces the demo and the verbose
        // output.
        if (fds[0].revents != 0)
            break;

        // Index 2 is where addTo() began, after the signal and standard input entries.
        if (control != nullptr)
            control->serve (fds, 2, run);

        if (fds[1].revents != 0)
        {
            char buffer[1024];
            const auto n = ::read (STDIN_FILENO, buffer, sizeof (buffer));

            if (n <= 0)
                stdinOpen = false; // keep running without commands (started in the background)
            else
                pending.append (buffer, (size_t) n);

            // Splits lines the same way as the control port; a partial line waits in pending.
            for (auto nl = pending.find ('\n'); nl != std::string::npos; nl = pending.find ('\n'))
            {
                run (pending.substr (0, nl), std::cout);
                pending.erase (0, nl + 1);
            }

            std::cout.flush();
        }

        if (demo)
        {
            // Seconds since start drive both demo motions.
            const double t = (double) (emu::monotonicMs() - startMs) / 1000.0;

            for (auto* u : allUnits)
            {
                // Knob 1 follows 127.5 + 100·sin(0.8 t), rounded to two decimals: 127.5 at t = 0,
                // between 27.5 and 227.5, one cycle about every 7.9 s. Gain reduction 60 +
                // 60·sin(2.1 t) stays within 0..120.
                u->turnKnob (1, std::round ((127.5 + 100.0 * std::sin (t * 0.8)) * 100.0) / 100.0, true);
                u->setGainReduction ((int) std::lround (60.0 + 60.0 * std::sin (t * 2.1)));
            }

            // Each Bypass value as it arrives, so a blink shows even between two looks at the controls.
            for (std::size_t i = 0; i < allUnits.size(); ++i)
            {
                // Each pass looks only at requests added since the previous pass, tracked by
                // bypassRequestsSeen.
                const auto requests = allUnits[i]->requests();

                for (; bypassRequestsSeen[i] < requests.size(); ++bypassRequestsSeen[i])
                {
                    for (const auto& [id, value] : emu::parseKnobQuery (requests[bypassRequestsSeen[i]].target))
                    {
                        // Control 0 is taken as Bypass, and a request that repeats the last value
                        // prints nothing.
                        if (id == 0 && value != lastBypass[i])
                        {
                            lastBypass[i] = value;
                            std::cout << allUnits[i]->address() << " Bypass " << (value != 0 ? "on" : "off") << std::endl;
                        }
                    }
                }
            }
        }

        if (verbose)
        {
            for (std::size_t i = 0; i < allUnits.size(); ++i)
            {
                const auto requests = allUnits[i]->requests();

                // The counters make each record print once, prefixed by its unit's address.
                for (; requestsShown[i] < requests.size(); ++requestsShown[i])
                {
                    std::cout << allUnits[i]->address() << ": ";
                    printRequest (requests[requestsShown[i]], std::cout);
                }

                const auto probes = allUnits[i]->probes();

                for (; probesShown[i] < probes.size(); ++probesShown[i])
                {
                    std::cout << allUnits[i]->address() << ": ";
                    printProbe (probes[probesShown[i]], std::cout);
                }
            }

            std::cout.flush();
        }
    }

    // Stops the first unit; the others are removed when network is destroyed on return.
    unit.stop();
    return 0;
}
