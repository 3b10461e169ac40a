/*
 * Reads and edits INI files kept as Windows-1251 text. Each file is read whole, converted to UTF-8
 * and split into lines, and every lookup scans those lines for a "[section]" header and then a
 * "key=value" line, comparing names with equalsNoCase. IniFile::load returns an IniContents
 * snapshot whose read methods work on those lines, while each IniFile read method loads the file
 * again. Writes resolve symbolic links and take a lock beside the target. They then read its
 * current lines, apply each assignment, join the lines with CRLF, convert back to Windows-1251 and
 * replace the file through writeFileAtomically.
 */
#include "ini_file.h"

#include "atomic_file.h"
#include "codec.h"
#include "text_util.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvo {
namespace {

// Appends to `lines` without clearing it. A trailing CR is dropped from each line, so CRLF and LF
// files read alike. A last line without a newline is kept unless it is empty, so "a\r\n" gives one
// line. Returns false only when the file cannot be opened.
bool readLines(const std::string &path, std::vector<std::string> &lines) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::string raw;
    char buf[8192];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        raw.append(buf, n);
    std::fclose(f);
    std::string text = cp1251ToUtf8(raw);
    std::string cur;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n') {
            if (!cur.empty() && cur.back() == '\r')
                cur.pop_back();
            lines.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) {
        if (cur.back() == '\r')
            cur.pop_back();
        lines.push_back(cur);
    }
    return true;
}

std::string_view trimBlanks(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

// Section name of a "[name]" line, or false.
bool sectionOf(std::string_view line, std::string_view &name) {
    auto t = trimBlanks(line);
    // Anything after the first "]" is ignored, so "[ Main ] ; note" names section "Main"; a line
    // without "]" is not a header.
    if (t.size() < 2 || t.front() != '[')
        return false;
    auto close = t.find(']');
    if (close == std::string_view::npos)
        return false;
    name = trimBlanks(t.substr(1, close - 1));
    return true;
}

// Key and raw value of a "key=value" line, or false (comments and other lines).
bool keyOf(std::string_view line, std::string_view &key, std::string_view &value) {
    auto t = trimBlanks(line);
    // The value keeps its own blanks and quotes here; cleanValue strips them when the value is
    // read. A line such as "=x" has an empty key and is rejected.
    if (t.empty() || t.front() == ';' || t.front() == '[')
        return false;
    auto eq = t.find('=');
    if (eq == std::string_view::npos)
        return false;
    key = trimBlanks(t.substr(0, eq));
    value = t.substr(eq + 1);
    return !key.empty();
}

// Every section with a matching name is searched, so a key can be found in a repeated section
// further down; the first matching key wins.
bool findValue(const std::vector<std::string> &lines, std::string_view section,
               std::string_view key, std::string &value) {
    bool inSection = false;
    for (const auto &l : lines) {
        std::string_view name, k, v;
        if (sectionOf(l, name)) {
            inSection = equalsNoCase(name, section);
        } else if (inSection && keyOf(l, k, v) && equalsNoCase(k, key)) {
            value = std::string(v);
            return true;
        }
    }
    return false;
}

std::string cleanValue(std::string_view raw) {
    auto v = trimBlanks(raw);
    // Only a matching pair of quotes is removed: 'abc' gives abc, while 'abc" is kept whole.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    std::string r(v);
    // The limit counts Windows-1251 characters, that is code points here.
    std::size_t chars = 0, i = 0;
    // Bytes whose top bits are 10 continue a UTF-8 sequence, so only lead bytes are counted. The
    // loop stops at the lead byte of character kMaxValue + 1, so a value is never cut inside a
    // character.
    for (; i < r.size(); ++i) {
        if ((static_cast<unsigned char>(r[i]) & 0xC0) != 0x80) {
            if (chars == IniFile::kMaxValue)
                break;
            ++chars;
        }
    }
    r.resize(i);
    return r;
}

// Only the first section of that name is edited, because the scan stops at the next header. A
// matching key line is replaced in place. Otherwise the new line goes right after the section's
// last non-blank line, so blank lines before the next header stay below it.
void applyAssignment(std::vector<std::string> &lines, const IniAssignment &a) {
    std::string newLine = a.key + "=" + a.value;
    bool inSection = false;
    long sectionLine = -1, lastContent = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view name, k, v;
        if (sectionOf(lines[i], name)) {
            if (inSection)
                break;
            inSection = equalsNoCase(name, a.section);
            if (inSection)
                sectionLine = lastContent = static_cast<long>(i);
        } else if (inSection) {
            if (keyOf(lines[i], k, v) && equalsNoCase(k, a.key)) {
                lines[i] = newLine;
                return;
            }
            if (!trimBlanks(lines[i]).empty())
                lastContent = static_cast<long>(i);
        }
    }
    if (sectionLine >= 0) {
        lines.insert(lines.begin() + lastContent + 1, newLine);
        return;
    }
    // A missing section is appended at the end, after one blank line unless the file is empty or
    // already ends in a blank.
    if (!lines.empty() && !trimBlanks(lines.back()).empty())
        lines.emplace_back();
    lines.push_back("[" + a.section + "]");
    lines.push_back(newLine);
}

// Exclusive advisory lock on "<file>.lock", held for one read-modify-write. Readers take none:
// they see either the old file or the renamed new one, never a part.
class WriteLock {
public:
    // When the lock file cannot be opened for writing, a read-only descriptor is enough, since
    // flock does not need write access. flock is retried when a signal interrupts it. On any
    // failure fd_ stays -1 and held() reports false.
    explicit WriteLock(const std::string &lockPath) {
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno == EACCES) // someone else's lock file serves as well
            fd_ = ::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0)
            return;
        int rc;
        while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~WriteLock() {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }
    WriteLock(const WriteLock &) = delete;
    WriteLock &operator=(const WriteLock &) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace

IniWriteError::IniWriteError(const std::string &file)
    : std::runtime_error("Cannot write file " + file), file_(file) {}

IniWriteError::IniWriteError(const std::string &file, const std::string &reason)
    : std::runtime_error("Cannot write file " + file + ": " + reason), file_(file),
      reason_(reason) {}

// stat follows symbolic links, so a link to a regular file counts as existing.
bool IniFile::exists() const {
    struct stat st {};
    return ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A missing or unopenable file gives empty contents marked as not found, so every read on them
// returns its default.
IniContents IniFile::load() const {
    std::vector<std::string> lines;
    bool found = exists() && readLines(path_, lines);
    return IniContents(std::move(lines), found);
}

std::string IniContents::readString(std::string_view section, std::string_view key,
                                    std::string_view def) const {
    std::string raw;
    if (!findValue(lines_, section, key, raw))
        return std::string(def);
    return cleanValue(raw);
}

// Accepts an optional sign, then decimal or "0x" hex digits and nothing else. A value above
// 0xFFFFFFFF is rejected as soon as it is reached. Unsigned hex wraps: "0xFFFFFFFF" gives -1 and
// "0x80000000" gives INT_MIN, while "-0x10" gives -16 and "3000000000" is rejected as above
// INT_MAX.
bool IniFile::parseInteger(std::string_view text, int &out) {
    auto t = trimBlanks(text);
    bool neg = false;
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
        neg = t[i] == '-';
        ++i;
    }
    int base = 10;
    if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= t.size())
        return false;
    long long v = 0;
    for (; i < t.size(); ++i) {
        char c = t[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * base + d;
        if (v > 0xFFFFFFFFLL)
            return false;
    }
    if (base == 16 && !neg && v > INT_MAX)
        v -= 0x100000000LL; // 0xFFFFFFFF is -1, as the Windows readers take it
    if (neg)
        v = -v;
    if (v < INT_MIN || v > INT_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

int IniContents::readInteger(std::string_view section, std::string_view key, int def) const {
    int v;
    // A missing key reads as an empty string, which does not parse, so missing and malformed
    // values both give def.
    return IniFile::parseInteger(readString(section, key, ""), v) ? v : def;
}

bool IniContents::readBool(std::string_view section, std::string_view key, bool def) const {
    // Any nonzero integer is true; text such as "yes" is not a number and gives def.
    return readInteger(section, key, def ? 1 : 0) != 0;
}

bool IniContents::valueExists(std::string_view section, std::string_view key) const {
    std::string raw;
    return findValue(lines_, section, key, raw);
}

// Keys come in file order from every section of that name, with duplicates kept.
std::vector<std::string> IniContents::readSectionKeys(std::string_view section) const {
    std::vector<std::string> keys;
    bool inSection = false;
    for (const auto &l : lines_) {
        std::string_view name, k, v;
        if (sectionOf(l, name))
            inSection = equalsNoCase(name, section);
        else if (inSection && keyOf(l, k, v))
            keys.emplace_back(k);
    }
    return keys;
}

// Each of these reads opens and parses the file again. Several keys read through one load() come
// from the same version of the file.
std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view def) const {
    return load().readString(section, key, def);
}

int IniFile::readInteger(std::string_view section, std::string_view key, int def) const {
    return load().readInteger(section, key, def);
}

bool IniFile::readBool(std::string_view section, std::string_view key, bool def) const {
    return load().readBool(section, key, def);
}

bool IniFile::valueExists(std::string_view section, std::string_view key) const {
    return load().valueExists(section, key);
}

std::vector<std::string> IniFile::readSectionKeys(std::string_view section) const {
    return load().readSectionKeys(section);
}

// Assignments are applied in order, so a later one for the same section and key wins. All of them
// land in one file replacement under one lock.
void IniFile::writeStrings(const std::vector<IniAssignment> &values,
                           std::optional<mode_t> mode) const {
    std::string target;
    try {
        // Through a symbolic link the file it names is replaced, not the link; its lock lies
        // beside it, where every writer of that file finds it.
        target = resolveLinks(path_);
    } catch (const FileWriteError &e) {
        throw IniWriteError(path_, e.reason());
    }
    // The lock is taken before reading, so two writers cannot both read the old lines and drop
    // each other's keys.
    WriteLock lock(target + ".lock");
    if (!lock.held())
        throw IniWriteError(path_, std::strerror(errno));

    struct stat st {};
    // A target that is not a regular file is not read, so the write starts from no lines.
    const bool existed = ::stat(target.c_str(), &st) == 0;
    std::vector<std::string> lines;
    // A file that is there but cannot be read would be replaced by the new keys alone.
    if (existed && S_ISREG(st.st_mode) && !readLines(target, lines))
        throw IniWriteError(path_, std::strerror(errno));
    for (const auto &a : values)
        applyAssignment(lines, a);
    std::string text;
    for (const auto &l : lines)
        text += l + "\r\n";
    try {
        AtomicFileOptions options;
        options.mode = mode;
        writeFileAtomically(target, utf8ToCp1251(text), options);
    } catch (const FileWriteError &e) {
        throw IniWriteError(path_, e.reason());
    }
}

void IniFile::writeString(std::string_view section, std::string_view key,
                          std::string_view value) const {
    // Each single write is a full locked read-modify-write; writeStrings does that once for
    // several keys.
    writeStrings({{std::string(section), std::string(key), std::string(value)}});
}

void IniFile::writeInteger(std::string_view section, std::string_view key, int value) const {
    // std::to_string writes decimal, which parseInteger reads back.
    writeString(section, key, std::to_string(value));
}

void IniFile::writeBool(std::string_view section, std::string_view key, bool value) const {
    writeString(section, key, value ? "1" : "0");
}

} // namespace kvo
