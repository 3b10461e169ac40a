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

std::optional<std::string> LineAssembler::push(unsigned char byte) {
    if (isFlowControl(byte))
        return std::nullopt;
    buffer_.push_back(static_cast<char>(byte));
    if (byte != 13 && buffer_.size() < kMaxLine)
        return std::nullopt;
    return flush();
}

std::optional<std::string> LineAssembler::flush() {
    auto line = finishLine(buffer_);
    buffer_.clear();
    return line;
}

} // namespace kvo::term
