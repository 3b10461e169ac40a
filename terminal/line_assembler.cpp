/*
 * Applies the shared line rules: feed() gathers bytes and at a CR, LF or the size cap passes them
 * to take(), which cleans them with finishLine and marks them a piece while overlong_ is set.
 */
#include "line_assembler.h"

namespace kvo::term {

namespace {

bool isFlowControl(unsigned char c) {
    return c == kXon || c == kXoff;
}

} // namespace

std::optional<std::string> finishLine(std::string_view raw) {
    std::string line;
    line.reserve(raw.size());
    bool started = false; // a printable character has come
    for (char ch : raw) {
        const auto c = static_cast<unsigned char>(ch);
        // A space is kept here yet does not set started, so leading blanks stay but a line of
        // blanks alone gives nullopt.
        if (isFlowControl(c) || (!started && c < 32))
            continue;
        if (c > 32)
            started = true;
        line += ch;
    }
    if (!started)
        return std::nullopt;
    std::size_t e = line.size();
    while (e > 0 && static_cast<unsigned char>(line[e - 1]) < 32)
        --e;
    line.resize(e);
    for (char &c : line)
        if (c == '\0')
            c = '?';
    return line;
}

std::optional<Line> LineAssembler::feed(unsigned char byte) {
    if (isFlowControl(byte))
        return std::nullopt;
    if (byte == '\r' || byte == '\n') {
        // In "A\r\nB" the CR ends "A" and the LF right after it only clears afterCr_.
        const bool secondHalf = byte == '\n' && afterCr_;
        afterCr_ = byte == '\r';
        if (secondHalf)
            return std::nullopt;
        auto line = take();
        overlong_ = false;
        return line;
    }
    afterCr_ = false;
    std::optional<Line> piece;
    // A full buffer goes out as a piece before this byte is stored, so the byte starts the next
    // piece.
    if (buffer_.size() >= kMaxLine) {
        overlong_ = true;
        piece = take();
    }
    buffer_.push_back(static_cast<char>(byte));
    return piece;
}

std::optional<Line> LineAssembler::finish() {
    auto line = take();
    overlong_ = false;
    afterCr_ = false;
    return line;
}

std::optional<Line> LineAssembler::take() {
    auto text = finishLine(buffer_);
    buffer_.clear();
    if (!text)
        return std::nullopt;
    return Line{std::move(*text), overlong_};
}

} // namespace kvo::term
