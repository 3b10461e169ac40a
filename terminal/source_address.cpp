#include "source_address.h"

#include "ini_file.h"
#include "paths.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstring>

namespace kvo::term {
namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// Strips bytes up to 32 (blanks and control characters) from both ends; the unsigned cast keeps
// bytes above 127, such as cp1251 letters.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32)
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32)
        s.remove_suffix(1);
    return s;
}

SourceAddress invalid(std::string_view text, const std::string &why) {
    SourceAddress a;
    a.error = "\"" + std::string(text) + "\": " + why;
    return a;
}

// "HOST:PORT" or "[V6]:PORT" into a; false with a.error set when malformed.
bool splitHostPort(std::string_view whole, std::string_view rest, bool hostRequired,
                   SourceAddress &a) {
    std::string_view host, port;
    // A leading bracket means the host lies between '[' and the first ']', and ':' must come right
    // after it: "[::1]:2300" gives host "::1" and port "2300", while "[::1]" and "[::1]2300" fail.
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            a = invalid(whole, "an IPv6 address is written [ADDRESS]:PORT");
            return false;
        }
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        // Without brackets the last colon splits; a colon left in the host means an unbracketed
        // IPv6 address, so "::1:2300" is refused instead of being read as host "::1".
        auto colon = rest.rfind(':');
        if (colon == std::string_view::npos) {
            a = invalid(whole, "no port (HOST:PORT)");
            return false;
        }
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) {
            a = invalid(whole, "an IPv6 address is written [ADDRESS]:PORT");
            return false;
        }
    }
    if (host.find_first_of(" \t/") != std::string_view::npos) {
        a = invalid(whole, "the host holds a blank or a slash");
        return false;
    }
    if (hostRequired && host.empty()) {
        a = invalid(whole, "no host (HOST:PORT)");
        return false;
    }
    // Five digits at most keep value at or below 99999 before the range check, so the int cannot
    // overflow; "0" and "65536" fail below.
    if (port.empty() || port.size() > 5) {
        a = invalid(whole, "the port is not a number from 1 to 65535");
        return false;
    }
    int value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') {
            a = invalid(whole, "the port is not a number from 1 to 65535");
            return false;
        }
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) {
        a = invalid(whole, "the port is not a number from 1 to 65535");
        return false;
    }
    // "*" and an empty ADDR are both stored as an empty host, so a listener on any address has one
    // form.
    a.host = host == "*" ? std::string() : std::string(host);
    a.port = value;
    return true;
}

} // namespace

std::string SourceAddress::endpoint() const {
    // Reverses the bracket removal: host "::1", port 2300 gives "[::1]:2300"; an empty host gives
    // "*:2300".
    std::string h = host.empty() ? "*" : host;
    if (h.find(':') != std::string::npos)
        h = "[" + h + "]";
    return h + ":" + std::to_string(port);
}

std::string SourceAddress::text() const {
    switch (kind) {
    case Kind::Serial:
        return device;
    case Kind::Connect:
        return "tcp://" + endpoint();
    case Kind::Listen:
        return "listen://" + endpoint();
    case Kind::Invalid:
        break;
    }
    // Reached only for Invalid, which has no text.
    return {};
}

std::string SourceAddress::lockKey() const {
    // Two listeners on one port collide whatever address each names.
    std::string key = kind == Kind::Listen ? "listen-" + std::to_string(port) : text();
    for (char &c : key)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-')
            c = '_';
    for (char &c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

SourceAddress parseSource(std::string_view raw) {
    std::string_view text = trimmed(raw);
    if (text.empty())
        return invalid(text, "no device or address");
    SourceAddress a;
    // The two known prefixes must be tested before the generic "://" check below, or every network
    // source would be refused.
    if (startsWithNoCase(text, "tcp://")) {
        if (!splitHostPort(text, text.substr(6), true, a))
            return a;
        a.kind = SourceAddress::Kind::Connect;
        return a;
    }
    if (startsWithNoCase(text, "listen://")) {
        if (!splitHostPort(text, text.substr(9), false, a))
            return a;
        a.kind = SourceAddress::Kind::Listen;
        return a;
    }
    if (text.find("://") != std::string_view::npos)
        return invalid(text, "unknown kind of source (tcp:// or listen:// or a device file)");
    // The path is not checked here; opening the device reports a missing file.
    a.kind = SourceAddress::Kind::Serial;
    a.device = std::string(text);
    return a;
}

std::string normalPeerAddress(std::string_view address) {
    const std::string text(address);
    unsigned char bytes[sizeof(in6_addr)];
    char out[INET6_ADDRSTRLEN] = "";
    if (inet_pton(AF_INET, text.c_str(), bytes) == 1)
        return inet_ntop(AF_INET, bytes, out, sizeof out) ? out : "";
    if (inet_pton(AF_INET6, text.c_str(), bytes) != 1)
        return {};
    // A listener on an IPv6 socket sees an IPv4 exchange as ::ffff:a.b.c.d.
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(bytes, kMapped, sizeof kMapped) == 0)
        return inet_ntop(AF_INET, bytes + 12, out, sizeof out) ? out : "";
    return inet_ntop(AF_INET6, bytes, out, sizeof out) ? out : "";
}

bool parseAllowedPeers(std::string_view text, std::vector<std::string> *out, std::string *error) {
    out->clear();
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t end = text.find_first_of(", \t", i);
        std::string_view entry = text.substr(i, end == std::string_view::npos ? end : end - i);
        i = end == std::string_view::npos ? text.size() : end + 1;
        if (entry.empty())
            continue;
        // Only brackets with something between them are stripped; "[]" stays as it is and fails as
        // no address.
        if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']')
            entry = entry.substr(1, entry.size() - 2);
        std::string address = normalPeerAddress(entry);
        if (address.empty()) {
            *error = "\"" + std::string(entry) + "\" is no IP address";
            out->clear();
            return false;
        }
        out->push_back(std::move(address));
    }
    return true;
}

std::string allowedPeersSetting() {
    // The settings file is read on every call, so an edit counts at the next start of reading.
    return IniFile(mainIniPath()).readString("Terminal", "allow", "");
}

std::string deviceForPort(int index) {
    if (index < 0 || index > 3)
        return {};
    // Index 0 reads key "device1" with the default "/dev/ttyS0"; index 3 reads "device4" with the
    // default "/dev/ttyS3".
    std::string key = "device" + std::to_string(index + 1);
    std::string def = "/dev/ttyS" + std::to_string(index);
    return IniFile(mainIniPath()).readString("Terminal", key, def);
}

} // namespace kvo::term
