#pragma once
// Where the exchange's lines come from. A device key (device1 ... device4 of section Terminal)
// names a serial device file, or a network source:
//   tcp://HOST:PORT      connect to the exchange, which serves its records on PORT
//   listen://ADDR:PORT   wait for the exchange to connect; ADDR "*" or empty means any address
// HOST and ADDR may be an IPv6 address in brackets ([::1]:2300). Key names are frozen: they are
// the settings file's.
#include <string>
#include <string_view>
#include <vector>

namespace kvo::term {

struct SourceAddress {
    enum class Kind { Serial, Connect, Listen, Invalid };
    Kind kind = Kind::Invalid;
    std::string device; // Serial: the device path
    std::string host;   // Connect: host name or address; Listen: address, "" for any
    int port = 0;       // 1 ... 65535
    std::string error;  // Invalid: why, in English, naming the text

    bool isNetwork() const { return kind == Kind::Connect || kind == Kind::Listen; }
    // "HOST:PORT" (brackets around an IPv6 address; "*" for any) for status texts.
    std::string endpoint() const;
    // The text as it would be written in the settings file.
    std::string text() const;
    // A name that two programs reading the same source agree on: used for the source lock.
    std::string lockKey() const;
};

// Never throws. An empty text is an invalid source (no device configured).
SourceAddress parseSource(std::string_view text);

// The exchanges a listen:// source takes connections from: key `allow` of section Terminal, a
// list of IP addresses separated by commas or blanks; empty allows every address. Each address
// comes out in one numeric form (an IPv4 address inside IPv6 as IPv4), as normalPeerAddress
// gives a peer's. False with *error naming the first entry that is no address.
bool parseAllowedPeers(std::string_view text, std::vector<std::string> *out, std::string *error);
std::string allowedPeersSetting();
// The numeric form of an address text; "" when it is none.
std::string normalPeerAddress(std::string_view address);

// Device key of port item 0..3: deviceN of section Terminal of Kvo_main.ini in the program
// directory, default /dev/ttySn. Empty for any other index.
std::string deviceForPort(int index);

} // namespace kvo::term
