/*
 * Builds and reads the emulated unit's wire texts: stream datagrams carrying the thirteen controls
 * and a gain-reduction figure, raw HTTP replies, the discovery probe answer and the id/value pairs
 * of a knob request. reportDatagram formats each entry with formatValue and isSwitch, and the
 * "/dinfo" reply goes through padReply to reach its minimum size. malformedDatagrams builds most
 * of its cases by cutting or splicing one well-formed report at its "]]," separator, and builds
 * the list only once.
 */
#include "UnitWireFormat.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace emu
{

bool isSwitch (int controlId)
{
    // Ids 0 and 10 upward are switches, so 1..9 are the knobs; a negative id would count as a
    // knob.
    return controlId == 0 || controlId >= 10;
}

std::string formatValue (double value)
{
    // NaN and the infinities are written as "0" rather than the "nan" or "inf" that %f would
    // print.
    if (! std::isfinite (value))
        return "0";

    char text[64];
    std::snprintf (text, sizeof (text), "%.2f", value);
    std::string s (text);

    // "%.2f" always writes a dot, so stripping zeros stops there and never eats integer digits:
    // 128.00 becomes "128" and 0.50 becomes "0.5".
    while (! s.empty() && s.back() == '0')
        s.pop_back();

    if (! s.empty() && s.back() == '.')
        s.pop_back();

    // A small negative such as -0.001 prints "-0.00", which stripping turns into "-0".
    return s == "-0" ? "0" : s;
}

std::string reportDatagram (const Controls& controls, int gainReduction)
{
    std::string text = "{\"knobs\": [";

    // Entries go out in id order, one per control. The third element is 1 for a switch and 255 for
    // a knob, and the last element is the manual-override flag.
    for (int id = 0; id < kControlCount; ++id)
    {
        const auto& c = controls[static_cast<std::size_t> (id)];

        // Elements 1..3 (range and a spare) are the unit's own; receivers read only 0 and 4.
        text += (id == 0 ? "[" : ",[") + formatValue (c.value) + ",0," + (isSwitch (id) ? "1" : "255")
              + ",0," + (c.manualOverride ? "1" : "0") + "]";
    }

    // The last entry's "]" and this closing "]" form the "]]," that separates the knobs from
    // "comp".
    return text + "], \"comp\": " + std::to_string (gainReduction) + "}";
}

namespace
{
    std::string replyHead (const std::string& statusLine, const std::string& contentType)
    {
        return statusLine + "\r\nContent-Type: " + contentType + "\r\nConnection: close\r\n\r\n";
    }
} // namespace

std::string padReply (std::string reply, std::size_t size)
{
    // Each round adds at most 64 bytes: dots then CRLF when more than 2 bytes are missing, or dots
    // alone for 1 or 2. Example: 70 bytes missing gives 62 dots plus CRLF, then 4 dots plus CRLF.
    // A reply already long enough comes back unchanged.
    while (reply.size() < size)
    {
        const auto line = std::min<std::size_t> (size - reply.size(), 64);
        reply += std::string (line > 2 ? line - 2 : line, '.');

        if (line > 2)
            reply += "\r\n";
    }

    return reply;
}

std::string dinfoReply (const std::string& deviceName, const std::string& serial, const std::string& address)
{
    // No port numbers or counters here: their digits could form "404", which a reader takes as "not found".
    auto reply = replyHead ("HTTP/1.1 200 OK", "text/plain")
               + "Device: " + deviceName + "\r\n"
               + "SNR: \"" + serial + "\"\r\n"
               + "Address: " + address + "\r\n"
               + "Firmware: 1.0.7\r\n"
               + "Hardware: B\r\n"
               + "Link: up\r\n";

    return padReply (std::move (reply), 256);
}

std::string infoReply (const std::string& deviceName, long long streamPort, bool serverError)
{
    // The flag changes only the status line; the body is the same either way.
    return replyHead (serverError ? "HTTP/1.1 500 Internal Server Error" : "HTTP/1.1 200 OK", "application/json")
         + "{\"device\": \"" + deviceName + "\", \"port\": " + std::to_string (streamPort) + ", \"rate\": 10}\r\n";
}

std::string okReply()
{
    return replyHead ("HTTP/1.1 200 OK", "text/plain") + "OK\r\n";
}

std::string notFoundReply()
{
    return replyHead ("HTTP/1.1 404 Not Found", "text/plain") + "Not Found\r\n";
}

std::string probeReply (const std::string& deviceName, const std::string& serial)
{
    // Unlike the HTTP replies, this has no head and no line end.
    return deviceName + " SNR: \"" + serial + "\"";
}

std::vector<std::pair<int, double>> parseKnobQuery (const std::string& target)
{
    std::vector<std::pair<int, double>> pairs;
    const auto query = target.find ('?');

    // A target with no '?' yields no pairs.
    if (query == std::string::npos)
        return pairs;

    std::vector<std::string> fields;
    std::size_t start = query + 1;

    // "<=" makes a trailing '/' add a final empty field. "1/128/3/0.5" splits into "1", "128", "3"
    // and "0.5".
    while (start <= target.size())
    {
        auto end = target.find ('/', start);

        if (end == std::string::npos)
            end = target.size();

        fields.push_back (target.substr (start, end - start));
        start = end + 1;
    }

    // Fields are taken two at a time, and an odd last field is dropped. A rejected pair still uses
    // up both of its fields, so later pairs stay aligned.
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2)
    {
        const auto& idText = fields[i];
        const auto& valueText = fields[i + 1];

        // Ids of one or two digits only, so atoi cannot overflow or go negative; ids 13 to 99 are
        // rejected below.
        if (idText.empty() || idText.size() > 2 || idText.find_first_not_of ("0123456789") != std::string::npos
            || valueText.empty())
            continue;

        const int id = std::atoi (idText.c_str());
        char* end = nullptr;
        // errno is cleared so that a range error from this strtod is seen. A nonzero *end means
        // there is text after the number.
        errno = 0;
        const double value = std::strtod (valueText.c_str(), &end);

        if (id >= kControlCount || *end != '\0' || errno != 0 || ! std::isfinite (value))
            continue;

        pairs.emplace_back (id, value);
    }

    return pairs;
}

const std::vector<std::string>& malformedDatagrams()
{
    static const std::vector<std::string> datagrams = [] {
        Controls controls {};
        const auto good = reportDatagram (controls, 17);
        // This finds the last entry's closing bracket: knobsEnd + 1 ends after the knobs entries,
        // and knobsEnd + 4 takes in "]], ".
        const auto knobsEnd = good.find ("]],");

        std::string entries;

        // 2000 entries of twelve or more bytes each, which pushes the report far beyond 16 KiB.
        for (int i = 0; i < 2000; ++i)
            entries += (i == 0 ? "[" : ",[") + std::to_string (i % 256) + ",0,255,0,0]";

        // Entries past the thirteen controls are the unit's own: any shape, never read.
        const auto withExtraEntry = [&] (const std::string& entry)
        {
            return good.substr (0, knobsEnd + 1) + "," + entry + good.substr (knobsEnd + 1);
        };

        return std::vector<std::string> {
            "hello",                                                               // no "]],"
            good.substr (0, knobsEnd - 20),                                        // cut short
            "{\"knobs\": [[1,0,255,0,0],[2,0,255]], \"comp\": 5}",                 // entry of three elements
            "{\"knobs\": [[1,0,255,0,0],7,[2,0,255,0,0]], \"comp\": 5}",           // entry that is no array
            "{\"knobs\": 5, \"x\": [[1]], \"comp\": 5}",                           // "knobs" no array
            good.substr (0, knobsEnd + 4) + "\"comp\": 17.5}",                     // fractional "comp"
            good.substr (0, knobsEnd + 4) + "\"comp\": 99999999999}",              // "comp" beyond 32 bits
            "{\"knobs\": [[1e999,0,255,0,1],[-40,0,255,0,1]], \"comp\": 3}",      // infinite and negative values
            good.substr (0, knobsEnd) + std::string (1, '\0') + "]], \"comp\": 3}", // zero byte inside
            "{\"knobs\": [[1,0,255,0,0]], \"comp\": 5, \"n\xE9\xFF\": 1}",         // bytes above 127
            "{\"knobs\": [" + entries + "]], \"comp\": 1}",                        // report far above 16 KiB
            "{\"knobs\": " + std::string (5000, '[') + std::string (5000, ']') + ", \"comp\": 1}", // deep nesting
            withExtraEntry ("[0]"),                                                // fourteenth entry of one element
            withExtraEntry ("[]"),                                                 // fourteenth entry empty
            withExtraEntry ("[\"meter\",1,2,3,4]"),                               // fourteenth entry of another kind
            "]],",                                                                 // separator only
            std::string(),                                                         // empty datagram
        };
    }();

    // Every call returns the same list, which is built once by the static initializer above.
    return datagrams;
}

} // namespace emu
