#pragma once
// Turns the bytes read from the exchange (a serial port, a network stream, a saved printout)
// into lines, one byte at a time. Every source uses these rules, so a line is the same line
// wherever it came from.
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

// One assembled line. A piece is part of a run of bytes longer than LineAssembler::kMaxLine:
// it is no call record (its tail would be cut off), so it belongs in the error journal as it is.
struct Line {
    std::string text;
    bool piece = false;
    bool operator==(const Line &) const = default;
};

class LineAssembler {
public:
    // The exchange may never end a line; at this size the bytes so far go on as a piece, and so
    // does every further piece up to the line end, so nothing is dropped and memory stays
    // bounded.
    static constexpr std::size_t kMaxLine = 4096;

    // Appends one byte; returns the line it completed, if any. A carriage return, a line feed
    // and the pair CR LF each end one line (exchanges and saved files use all three); blank
    // lines come out as nothing.
    std::optional<Line> feed(unsigned char byte);
    // The bytes since the last line as a line of their own, for a source that ends without a
    // line end (the end of a file, a dropped connection); empties the buffer.
    std::optional<Line> finish();
    // Bytes received since the last line ended (flow-control bytes never enter).
    const std::string &pending() const { return buffer_; }

private:
    std::optional<Line> take();

    std::string buffer_;
    bool afterCr_ = false;  // a line feed right after a carriage return ends nothing more
    bool overlong_ = false; // a piece of the current line has gone out already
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
