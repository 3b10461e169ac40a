#include "secret_text.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unistd.h>

namespace kvo {
namespace {

bool isWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool isBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i])
            return false;
    return true;
}

// Where a password sits in a text, and how it is written there.
struct Secret {
    enum Form { Plain, Quoted, Uri };
    std::size_t begin, end; // the value, quotes included
    Form form;
};

// A password keyword starting at `at` with its value (which may be empty).
std::optional<Secret> keywordAt(std::string_view t, std::size_t at) {
    if (at > 0 && isWordChar(t[at - 1]))
        return std::nullopt;
    std::size_t p = std::string_view::npos;
    for (std::string_view word : {"pgpassword", "password"})
        if (startsWithNoCase(t, at, word)) {
            p = at + word.size();
            break;
        }
    if (p == std::string_view::npos || (p < t.size() && isWordChar(t[p])))
        return std::nullopt;
    // In a URI's query the value ends at the next parameter.
    if (at > 0 && (t[at - 1] == '?' || t[at - 1] == '&')) {
        if (p >= t.size() || t[p] != '=')
            return std::nullopt;
        std::size_t e = ++p;
        while (e < t.size() && !isBlank(t[e]) && t[e] != '&' && t[e] != '#' && t[e] != '"')
            ++e;
        return Secret{p, e, Secret::Uri};
    }
    while (p < t.size() && isBlank(t[p]))
        ++p;
    if (p >= t.size() || t[p] != '=')
        return std::nullopt;
    ++p;
    // libpq takes the next word after "=", blanks before it skipped.
    while (p < t.size() && isBlank(t[p]))
        ++p;
    std::size_t e = p;
    if (p < t.size() && t[p] == '\'') {
        for (++e; e < t.size() && t[e] != '\''; ++e)
            if (t[e] == '\\' && e + 1 < t.size())
                ++e;
        return Secret{p, std::min(e + 1, t.size()), Secret::Quoted}; // unterminated: to the end
    }
    while (e < t.size() && !isBlank(t[e]))
        ++e;
    return Secret{p, e, Secret::Plain};
}

// The password of a URI's user part ("postgresql://user:secret@host"); the authority is read up
// to its path, query or the end of a quotation, blanks included (libpq quotes such a URI whole
// when it refuses it).
std::optional<Secret> uriPasswordAt(std::string_view t, std::size_t at) {
    std::size_t p = std::string_view::npos;
    for (std::string_view scheme : {"postgresql://", "postgres://"})
        if (startsWithNoCase(t, at, scheme)) {
            p = at + scheme.size();
            break;
        }
    if (p == std::string_view::npos)
        return std::nullopt;
    std::size_t end = p;
    while (end < t.size() && t[end] != '/' && t[end] != '?' && t[end] != '#' && t[end] != '"' &&
           t[end] != '\n' && t[end] != '\r')
        ++end;
    const std::size_t atSign = t.substr(0, end).rfind('@');
    if (atSign == std::string_view::npos || atSign < p)
        return std::nullopt;
    const std::size_t colon = t.find(':', p);
    if (colon == std::string_view::npos || colon > atSign)
        return std::nullopt;
    return Secret{colon + 1, atSign, Secret::Uri};
}

std::vector<Secret> secretsIn(std::string_view t) {
    std::vector<Secret> out;
    for (std::size_t i = 0; i < t.size();) {
        std::optional<Secret> s = keywordAt(t, i);
        if (!s)
            s = uriPasswordAt(t, i);
        if (!s) {
            ++i;
            continue;
        }
        if (s->end > s->begin)
            out.push_back(*s);
        i = std::max(s->end, i + 1);
    }
    return out;
}

std::string unquoted(std::string_view v) {
    std::string r;
    for (std::size_t i = 1; i < v.size(); ++i) {
        if (v[i] == '\'' && i + 1 == v.size())
            break;
        if (v[i] == '\\' && i + 1 < v.size())
            ++i;
        r += v[i];
    }
    return r;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string percentDecoded(std::string_view v) {
    std::string r;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '%' && i + 2 < v.size() && hexValue(v[i + 1]) >= 0 && hexValue(v[i + 2]) >= 0) {
            r += static_cast<char>(hexValue(v[i + 1]) * 16 + hexValue(v[i + 2]));
            i += 2;
        } else {
            r += v[i];
        }
    }
    return r;
}

void replaceAll(std::string &text, const std::string &what) {
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + kMaskedSecret.size()))
        text.replace(at, what.size(), kMaskedSecret);
}

constexpr const char *kWarnedMark = "KVO_PASSWORD_WARNED";

} // namespace

std::string maskSecrets(std::string_view text) {
    std::string out;
    std::size_t from = 0;
    for (const Secret &s : secretsIn(text)) {
        out.append(text.substr(from, s.begin - from));
        out.append(kMaskedSecret);
        from = s.end;
    }
    out.append(text.substr(from));
    return out;
}

std::vector<std::string> passwordsIn(std::string_view connection) {
    std::vector<std::string> out;
    auto add = [&out](std::string v) {
        if (!v.empty() && std::find(out.begin(), out.end(), v) == out.end())
            out.push_back(std::move(v));
    };
    for (const Secret &s : secretsIn(connection)) {
        const std::string_view raw = connection.substr(s.begin, s.end - s.begin);
        add(std::string(raw));
        switch (s.form) {
        case Secret::Quoted:
            add(unquoted(raw));
            break;
        case Secret::Uri:
            add(percentDecoded(raw));
            break;
        case Secret::Plain:
            // "password=two words host=x": libpq stops the value at the blank and then quotes
            // the next word as a keyword it cannot read. Those words are the password's too.
            for (std::size_t i = s.end; i < connection.size();) {
                while (i < connection.size() && isBlank(connection[i]))
                    ++i;
                std::size_t e = i;
                while (e < connection.size() && !isBlank(connection[e]))
                    ++e;
                const std::string_view word = connection.substr(i, e - i);
                if (word.empty() || word.find('=') != std::string_view::npos)
                    break;
                add(std::string(word));
                i = e;
            }
            break;
        }
    }
    return out;
}

std::string maskSecrets(std::string_view text, std::string_view connection) {
    std::string out = maskSecrets(text);
    std::vector<std::string> secrets = passwordsIn(connection);
    // Longest first, so that a password is not half masked by a shorter word of it.
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
    for (const std::string &s : secrets)
        replaceAll(out, s);
    return out;
}

bool holdsPassword(std::string_view connection) {
    return !secretsIn(connection).empty();
}

void warnPasswordInSettings(std::string_view file) {
    static std::atomic<bool> warned{false};
    if (warned.exchange(true))
        return;
    // The capture library is loaded afresh for every line, and its static state with it: the
    // process keeps the mark instead (its own id, so a program it starts warns for itself).
    const std::string self = std::to_string(::getpid());
    const char *mark = std::getenv(kWarnedMark);
    if (mark && self == mark)
        return;
    ::setenv(kWarnedMark, self.c_str(), 1);
    std::fprintf(stderr,
                 "%s: warning: %.*s keeps a password in [Database] connection, readable by "
                 "whoever may read the file; keep it in ~/.pgpass (mode 0600), a file named by "
                 "passfile= or PGPASSWORD instead\n",
                 program_invocation_short_name, static_cast<int>(file.size()), file.data());
}

} // namespace kvo
