#pragma once
// Windows-style initialisation file: "[Section]" lines and "key=value" lines, Windows-1251,
// CR LF. Every call opens the file, does its one access and closes it again; nothing is cached,
// so a value written by one program is seen by the next read of another.
//
// Several processes share these files (the terminal through the capture library, the
// administrator program, the tools). A write never changes the file in place: it reads, changes
// and writes a temporary file in the same folder, flushes it to disk and renames it over the old
// one, all under an exclusive flock on "<file>.lock" beside it. So a reader (which takes no lock)
// always sees one completed write, and two writers never lose each other's keys. A writer that
// ignores the lock file (another program, an editor) can still lose a key to us, never corrupt
// the file.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace kvo {

class IniWriteError : public std::runtime_error {
public:
    explicit IniWriteError(const std::string &file);
    // what(): "Cannot write file FILE: REASON".
    IniWriteError(const std::string &file, const std::string &reason);
    const std::string &file() const { return file_; }
    // The system's reason ("No space left on device"); empty when none was given.
    const std::string &reason() const { return reason_; }

private:
    std::string file_;
    std::string reason_;
};

struct IniAssignment {
    std::string section;
    std::string key;
    std::string value; // UTF-8
};

// The lines of an INI file as read in one access; several keys can then be read from it
// without opening the file again.
class IniContents {
public:
    IniContents() = default;
    explicit IniContents(std::vector<std::string> lines, bool found)
        : lines_(std::move(lines)), found_(found) {}
    // Whether the file could be read at all.
    bool found() const { return found_; }

    std::string readString(std::string_view section, std::string_view key,
                           std::string_view def) const;
    int readInteger(std::string_view section, std::string_view key, int def) const;
    bool readBool(std::string_view section, std::string_view key, bool def) const;
    bool valueExists(std::string_view section, std::string_view key) const;
    std::vector<std::string> readSectionKeys(std::string_view section) const;

private:
    std::vector<std::string> lines_;
    bool found_ = false;
};

class IniFile {
public:
    static constexpr std::size_t kMaxValue = 2047;

    explicit IniFile(std::string path) : path_(std::move(path)) {}
    const std::string &path() const { return path_; }
    bool exists() const;
    // Reads the whole file in one access (several keys, one open).
    IniContents load() const;

    // Each read below is an access of its own. Sections and keys match regardless of letter case;
    // the first match wins. Blanks around the value are dropped and one pair of surrounding double
    // or single quotes removed.
    std::string readString(std::string_view section, std::string_view key,
                           std::string_view def) const;
    // Decimal, or hexadecimal with 0x/0X; anything else gives def.
    int readInteger(std::string_view section, std::string_view key, int def) const;
    // Any integer other than 0 is true.
    bool readBool(std::string_view section, std::string_view key, bool def) const;
    bool valueExists(std::string_view section, std::string_view key) const;
    // Keys of a section in file order.
    std::vector<std::string> readSectionKeys(std::string_view section) const;

    // Replaces the key's line, or adds it at the end of its section (adding the section at the
    // end of the file when missing). Every other line stays as it was, and the file keeps its
    // permission bits (and owner, where the writer may set it); a new file gets the mode the
    // umask gives; through a symbolic link the linked file is replaced (written through
    // common/atomic_file.h). Creates a missing file, never its folder. Throws IniWriteError
    // naming the file and the reason when the write is refused: missing or read-only folder
    // (the lock file and the temporary file live there), read-only or unreadable file,
    // something other than a file at the path, a full disk. The old file is then left as it was.
    void writeString(std::string_view section, std::string_view key, std::string_view value) const;
    void writeInteger(std::string_view section, std::string_view key, int value) const;
    void writeBool(std::string_view section, std::string_view key, bool value) const;
    // Several keys in one access. `mode`, when given, is the file's permission bits afterwards
    // whatever they were (0640 for a file that holds a password).
    void writeStrings(const std::vector<IniAssignment> &values,
                      std::optional<mode_t> mode = std::nullopt) const;

    // The integer reading rule on its own.
    static bool parseInteger(std::string_view text, int &out);

private:
    std::string path_;
};

} // namespace kvo
