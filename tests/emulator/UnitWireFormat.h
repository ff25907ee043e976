#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace emu
{

/** Control ids 0..12: 0 Bypass, 1..9 the knobs (0..255), 10 "60 Hz", 11 "120 Hz", 12 Routing (switches, 0 or 1). */
constexpr int kControlCount = 13;

struct Control
{
    double value = 0.0;
    bool manualOverride = false;
};

using Controls = std::array<Control, kControlCount>;

constexpr const char* kProbeText = "Ciao Mac ist hier"; // 17 bytes, no terminating zero on the wire
constexpr std::uint16_t kProbeSourcePort = 4028;
constexpr std::uint16_t kDiscoveryPort = 4029;
constexpr std::uint16_t kDefaultStreamPort = 50004;

bool isSwitch (int controlId);

/** A value as the unit writes it: at most two decimals, no exponent, no trailing zeros ("128", "0.5"). */
std::string formatValue (double value);

/** One stream datagram: the knobs report, "]],", a blank, then the gain-reduction members. The whole is
    one JSON object, e.g. {"knobs": [[0,0,1,0,0],[128,0,255,0,1],...], "comp": 17} */
std::string reportDatagram (const Controls& controls, int gainReduction);

/** Whole raw HTTP replies (status line, headers, body). Padding keeps "/dinfo" at 256 characters or more. */
std::string dinfoReply (const std::string& deviceName, const std::string& serial, const std::string& address);
std::string infoReply (const std::string& deviceName, long long streamPort, bool serverError);
std::string okReply();
std::string notFoundReply();

/** Pads a reply with filler lines (dots only, so it never adds "404" or "port") to at least `size` bytes. */
std::string padReply (std::string reply, std::size_t size);

/** The answer to the discovery probe: the device name, then SNR, a colon, a blank and the quoted serial, so
    the serial starts three characters after the reply's first colon. */
std::string probeReply (const std::string& deviceName, const std::string& serial);

/** The id/value pairs of a "/knob?" request target ("/knob?1/128/3/0.5"); pairs whose id is not 0..12 or
    whose value is not a finite number are left out. */
std::vector<std::pair<int, double>> parseKnobQuery (const std::string& target);

/** The datagrams the "malformed stream" fault sends in turn: each breaks one rule a receiver relies on. */
const std::vector<std::string>& malformedDatagrams();

} // namespace emu
