/*
 * Finds a file in a folder whatever the letter case of its name, for ASCII and the Cyrillic
 * capitals of UTF-8. The exact path is tried first. Only when that is not a regular file is the
 * folder read: every entry is folded by foldCase, compared with the folded name, and the
 * byte-smallest matching regular file is kept.
 */
#include "file_names.h"

#include <dirent.h>
#include <sys/stat.h>

namespace kvo {
namespace {

bool isRegularFile(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Lower case for ASCII and for the Cyrillic capitals of UTF-8 (U+0400 to U+042F); everything
// else is compared byte for byte.
std::string foldCase(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    // Only a 0xD0 lead byte that has a following byte is changed: "Д" (D0 94) becomes D0 B4 and
    // "Я" (D0 AF) becomes D1 8F. A 0xD1 lead byte and its follower pass unchanged, since they are
    // neither A to Z nor 0xD0.
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 'A' && c <= 'Z') {
            r += static_cast<char>(c - 'A' + 'a');
        } else if (c == 0xD0 && i + 1 < s.size()) {
            const auto d = static_cast<unsigned char>(s[++i]);
            if (d >= 0x80 && d <= 0x8F) { // Ѐ…Џ -> ѐ…џ
                r += '\xD1';
                r += static_cast<char>(d + 0x10);
            } else if (d >= 0x90 && d <= 0x9F) { // А…П -> а…п
                r += '\xD0';
                r += static_cast<char>(d + 0x20);
            } else if (d >= 0xA0 && d <= 0xAF) { // Р…Я -> р…я
                r += '\xD1';
                r += static_cast<char>(d - 0x20);
            } else {
                r += '\xD0';
                r += static_cast<char>(d);
            }
        } else {
            r += static_cast<char>(c);
        }
    }
    return r;
}

} // namespace

std::string findFileNoCase(const std::string &dir, std::string_view name) {
    std::string exact = dir + std::string(name);
    if (name.empty() || name.find('/') != std::string_view::npos || isRegularFile(exact))
        return exact;
    DIR *d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return exact;
    const std::string wanted = foldCase(name);
    std::string best;
    while (const dirent *e = ::readdir(d)) {
        const std::string_view entry = e->d_name;
        // The byte-smallest match is kept so that the result does not depend on the order readdir
        // returns entries in.
        if (foldCase(entry) == wanted && (best.empty() || entry < best) &&
            isRegularFile(dir + std::string(entry)))
            best = entry;
    }
    ::closedir(d);
    return best.empty() ? exact : dir + best;
}

} // namespace kvo
