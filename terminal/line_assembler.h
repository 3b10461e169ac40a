#pragma once
// Turns the bytes read from the exchange (a serial port, a saved printout, any other source) into
// lines, one byte at a time. Every source uses these rules, so a line is the same line wherever
// it came from.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kvo::term {

// Flow-control bytes a serial line carries in band: never data, dropped wherever they appear.
constexpr unsigned char kXon = 0x11;
constexpr unsigned char kXoff = 0x13;

// The line as stored: XON/XOFF dropped anywhere; control bytes (below 32) dropped in front of the
// first printable character (blanks there stay, so columns hold) and stripped at the end. An
// inner NUL becomes "?": the line crosses the library's export as a C string and would otherwise
// lose its tail there. nullopt when nothing but blanks and control bytes remains.
std::optional<std::string> finishLine(std::string_view raw);

class LineAssembler {
public:
    // The exchange may never send a carriage return; at this size the bytes so far are handled
    // as a line, so nothing is dropped and memory stays bounded.
    static constexpr std::size_t kMaxLine = 4096;

    // Appends one byte; returns the line it completed, if any. A carriage return ends a line; a
    // line feed is kept and dropped as a leading control byte of the next line.
    std::optional<std::string> push(unsigned char byte);
    // The bytes since the last line as a line of their own, for a source that ends without a
    // carriage return (the end of a file); empties the buffer.
    std::optional<std::string> flush();
    // Bytes received since the last line ended (flow-control bytes never enter).
    const std::string &pending() const { return buffer_; }

private:
    std::string buffer_;
};

// The list shows the first two lines received since start and the ten newest: while it holds
// more than 12 items, the third is removed.
constexpr int kListMaxItems = 12;
constexpr int kListKeptAtTop = 2;

template <class CountFn, class RemoveAtFn> void trimLineList(CountFn count, RemoveAtFn removeAt) {
    while (count() > kListMaxItems)
        removeAt(kListKeptAtTop);
}

} // namespace kvo::term
