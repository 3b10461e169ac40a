/*
 * Byte-level text helpers. The case changes and comparison touch only ASCII letters and leave
 * other bytes alone, and further helpers trim control bytes and quote or unquote SQL string
 * literals. The log helpers append stamped CR LF entries in Windows-1251, and appendLogEntryOnce
 * keeps a process-wide, mutex-guarded record of path and key so that a repeated message is written
 * only once.
 */
#include "text_util.h"

#include "codec.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <stdexcept>

namespace kvo {

std::string trimControls(std::string_view s) {
    // Bytes are compared unsigned, so UTF-8 bytes (0x80 and up) are kept: "\t ab\r\n" becomes
    // "ab", and an all-blank input becomes empty.
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20)
        --e;
    return std::string(s.substr(b, e - b));
}

std::string upperAscii(std::string_view s) {
    std::string r(s);
    for (char &c : r)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return r;
}

std::string lowerAscii(std::string_view s) {
    std::string r(s);
    for (char &c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return r;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

std::string stampLine() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    // The stamp takes 20 characters, well inside buf.
    std::strftime(buf, sizeof buf, "-- %d.%m.%y %H:%M --", &tm);
    return buf;
}

void appendLogEntry(const std::string &path, std::string_view utf8Text) {
    std::string body = stampLine() + "\r\n";
    // Each line of the message on its own CR LF line, whatever its own line ends were.
    std::string line;
    // Running i up to the size flushes the last line even without a final line end: "a\r\nb" gives
    // "a" and "b", each ended by CR LF, while text ending in a newline adds one empty line.
    for (std::size_t i = 0; i <= utf8Text.size(); ++i) {
        if (i == utf8Text.size() || utf8Text[i] == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            body += line + "\r\n";
            line.clear();
        } else {
            line += utf8Text[i];
        }
    }
    std::string bytes = utf8ToCp1251(body);
    std::FILE *f = std::fopen(path.c_str(), "ab");
    if (!f)
        throw std::runtime_error("Cannot write file " + path);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The file is closed even after a short write, and a failed close also counts as a failure.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok)
        throw std::runtime_error("Cannot write file " + path);
}

void appendLogEntryOnce(const std::string &path, const std::string &key,
                        std::string_view utf8Text) {
    static std::mutex m;
    static std::set<std::string> written;
    {
        std::lock_guard<std::mutex> lock(m);
        // The pair is recorded before writing, so a failed write is not tried again for that path
        // and key; the write itself runs outside the lock.
        if (!written.insert(path + "\n" + key).second)
            return;
    }
    try {
        appendLogEntry(path, utf8Text);
    } catch (...) {
    }
}

std::string sqlLiteral(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

std::string literalText(std::string_view literal) {
    if (literal.size() < 2 || literal.front() != '\'' || literal.back() != '\'')
        return std::string(literal);
    std::string out;
    // The i + 2 bound keeps the closing apostrophe from being taken as the second of a pair:
    // 'it''s' yields it's.
    for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
        out += literal[i];
        if (literal[i] == '\'' && i + 2 < literal.size() && literal[i + 1] == '\'')
            ++i;
    }
    return out;
}

} // namespace kvo
