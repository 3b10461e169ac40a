/*
 * Keeps the Lost.log file. appendLostEntry adds one escaped, stamped entry per call, and
 * writeLostLog rewrites the whole file from parsed contents. parseLostLog turns a file's bytes
 * back into entries, plus the lines it could not read. lostEntryLine and unescape are the two
 * halves of the escaping, so the bytes lostEntryLine writes come back through unescape. Both
 * writers put kLostLogFormLine first; parseLostLog reads lines before it as the older form and
 * lines after it as entries, so an older file can gain new entries in place.
 */
#include "lost_log.h"

#include "text_util.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvo::capture {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// This is the set lostEntryLine escapes and unescape must read back; it includes CR and LF, so an
// entry stays on one line.
bool needsEscape(unsigned char b) {
    return b < 0x20 || b == 0x7F || b == 0x98 || b == '\\';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A doubled backslash gives one backslash, and backslash-x with two hex digits of either case
// gives that byte, so "a\x0Db" yields a, CR, b. Any other backslash makes the whole line
// unreadable (nullopt) rather than half decoded.
std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            out += '\\';
            ++i;
            continue;
        }
        // i + 3 < size makes sure both hex digits exist; "\x4" at the end fails.
        if (i + 3 < text.size() && text[i + 1] == 'x') {
            const int hi = hexValue(text[i + 2]), lo = hexValue(text[i + 3]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 3;
                continue;
            }
        }
        return std::nullopt;
    }
    return out;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// "dd.mm.yyyy hh:mm:ss"
bool isStamp(std::string_view s) {
    // Each '0' in the shape stands for any digit and every other character must match exactly, so
    // "13.12.2026 10:15:42" passes and "13.12.26 10:15:42" fails on length.
    static constexpr std::string_view shape = "00.00.0000 00:00:00";
    if (s.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (shape[i] == '0' ? !isDigit(s[i]) : s[i] != shape[i])
            return false;
    return true;
}

// The older form's stamp line: "-- dd.mm.yy hh:nn --".
bool isOldStamp(std::string_view line) {
    // Works on the trimmed line and checks only the length and the fixed characters: "-- 13.12.26
    // 10:15 --" is 20 long, with dots at 5 and 8 and the colon at 14. The digits themselves are
    // not checked.
    const std::string t = trimControls(line);
    return t.size() == 20 && t.compare(0, 3, "-- ") == 0 && t.compare(17, 3, " --") == 0 &&
           t[5] == '.' && t[8] == '.' && t[14] == ':';
}

// The older form kept the line as the terminal handed it over; its replay dropped control
// bytes at both ends, as the terminal's line assembly does.
std::string withoutOuterControls(std::string_view s) {
    // Only bytes below 0x20 are dropped, so blanks at either end stay part of the line.
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) < 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) < 0x20)
        --e;
    return std::string(s.substr(b, e - b));
}

std::string nowStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    // Local time in the same shape isStamp accepts.
    std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &tm);
    return buf;
}

// Whether the file already holds the form line, so that what follows it is read as entries.
bool holdsFormLine(int fd, off_t size) {
    // Fast path: a file in this form begins with the form line and CR LF, read with pread at
    // offset 0.
    const std::string first = std::string(kLostLogFormLine) + "\r\n";
    std::string head(first.size(), '\0');
    if (::pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
        head == first)
        return true;
    // An older file, perhaps switched over further down.
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // Otherwise the whole file is read and each line, with CR stripped, is compared to the form
    // line, since an older file gets that line only where appending began. A short read scans only
    // what came back.
    ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
    if (n <= 0)
        return false;
    bytes.resize(static_cast<std::size_t>(n));
    for (std::size_t from = 0; from < bytes.size();) {
        std::size_t end = bytes.find('\n', from);
        if (end == std::string::npos)
            end = bytes.size();
        std::string_view line(bytes.data() + from, end - from);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line == kLostLogFormLine)
            return true;
        from = end + 1;
    }
    return false;
}

} // namespace

// Builds marker, blank, stamp, blank, escaped bytes. Kind OutcomeUnknown gives U and every other
// kind gives L, so a line starting with byte 0x98 becomes "U 13.12.2026 10:15:43 \x98...".
std::string lostEntryLine(std::string_view line, LostKind kind, std::string_view stamp) {
    std::string out;
    out.reserve(line.size() + 24);
    out += kind == LostKind::OutcomeUnknown ? 'U' : 'L';
    out += ' ';
    out += stamp;
    out += ' ';
    for (char c : line) {
        const auto b = static_cast<unsigned char>(c);
        if (!needsEscape(b)) {
            out += c;
        } else if (b == '\\') {
            out += "\\\\";
        } else {
            out += "\\x";
            // High nibble, then low nibble, in upper-case hex, always two digits: byte 0x0A
            // becomes "\x0A".
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

void appendLostEntry(const std::string &path, std::string_view line, LostKind kind) {
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        throw std::runtime_error("Cannot write file " + path + ": " + std::strerror(errno));
    // Writers of several processes: one decides about the form line at a time.
    ::flock(fd, LOCK_EX);
    struct stat st {};
    std::string bytes;
    // The form line is added when fstat fails, the file is empty, or no line of it is the form
    // line. The lock is held from this check until close, so two processes cannot both add it.
    if (::fstat(fd, &st) != 0 || st.st_size == 0 || !holdsFormLine(fd, st.st_size)) {
        // An older file ending without its line end must not glue the form line to it.
        bytes = st.st_size > 0 ? "\r\n" : "";
        bytes += std::string(kLostLogFormLine) + "\r\n";
    }
    // The form line and the entry are joined so that they go out in one write call.
    bytes += lostEntryLine(line, kind, nowStamp()) + "\r\n";
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // errno is saved right after write so that an fsync error does not replace the cause of a
    // failed write.
    const int writeErrno = errno;
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd); // drops the lock
    if (!ok)
        throw std::runtime_error("Cannot write file " + path + ": " +
                                 std::strerror(writeErrno ? writeErrno : errno));
}

// Every entry gets this one stamp because LostEntry holds no time. The unreadable lines follow all
// entries, so their places among the entries are not kept.
void writeLostLog(const std::string &path, const LostLogContents &contents) {
    std::string bytes = std::string(kLostLogFormLine) + "\r\n";
    const std::string stamp = nowStamp();
    for (const auto &e : contents.entries)
        bytes += lostEntryLine(e.line, e.kind, stamp) + "\r\n";
    for (const auto &line : contents.unreadable)
        bytes += line + "\r\n";
    // The file is truncated only once the full content is built. Unlike appendLostEntry, close's
    // result also counts here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw std::runtime_error("Cannot write file " + path + ": " + std::strerror(errno));
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    const int writeErrno = errno;
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        throw std::runtime_error("Cannot write file " + path + ": " +
                                 std::strerror(writeErrno ? writeErrno : errno));
}

LostLogContents parseLostLog(std::string_view bytes) {
    LostLogContents out;
    // This flag stays false until the form line is met. Lines before it are read as the older form
    // and lines after it as entries, so an appended older file yields both kinds.
    bool newForm = false;
    for (std::size_t from = 0; from < bytes.size();) {
        std::size_t end = bytes.find('\n', from);
        if (end == std::string_view::npos)
            end = bytes.size();
        std::string_view line = bytes.substr(from, end - from);
        from = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line == kLostLogFormLine) {
            newForm = true;
            continue;
        }
        if (!newForm) {
            // Old-form stamp lines and lines left empty by trimming are dropped. Every other line
            // becomes a NotStored entry with only its outer control bytes removed.
            if (isOldStamp(line) || trimControls(line).empty())
                continue;
            out.entries.push_back({LostKind::NotStored, withoutOuterControls(line)});
            continue;
        }
        if (line.empty())
            continue;
        std::optional<std::string> text;
        // A line needs L or U, a blank, a stamp isStamp accepts and a blank: 22 characters at
        // least. A line of exactly 22 is an entry with an empty line. The stamp is not kept.
        if (line.size() >= 22 && (line[0] == 'L' || line[0] == 'U') && line[1] == ' ' &&
            isStamp(line.substr(2, 19)) && line[21] == ' ')
            text = unescape(line.substr(22));
        if (!text) {
            // Kept as found, minus its CR, so writeLostLog can write it back.
            out.unreadable.emplace_back(line);
            continue;
        }
        out.entries.push_back(
            {line[0] == 'U' ? LostKind::OutcomeUnknown : LostKind::NotStored, std::move(*text)});
    }
    return out;
}

} // namespace kvo::capture
