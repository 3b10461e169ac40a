#include "russian_text.h"

#include "database.h"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace kvo {

namespace {

// Pattern tokens above every code point the reader can return.
constexpr std::uint32_t kAnyRun = 0xFFFFFFFFu; // %
constexpr std::uint32_t kAnyOne = 0xFFFFFFFEu; // _
constexpr std::uint32_t kNoEscape = 0xFFFFFFFDu;
constexpr std::uint32_t kReplacement = 0xFFFD;

constexpr std::array<unsigned char, 128> kAsciiLower = [] {
    std::array<unsigned char, 128> t{};
    for (int c = 0; c < 128; ++c)
        t[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return t;
}();

constexpr std::array<unsigned char, 128> kAsciiUpper = [] {
    std::array<unsigned char, 128> t{};
    for (int c = 0; c < 128; ++c)
        t[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return t;
}();

// Reads one code point as SQLite's own LIKE does: a lead byte takes every continuation byte
// after it, a malformed sequence reads as U+FFFD, a stray continuation byte as itself. So an
// ASCII byte is always a character of its own, and no text is ever rejected.
inline std::uint32_t readUtf8(const unsigned char *&p, const unsigned char *end) {
    std::uint32_t c = *p++;
    if (c < 0xC0)
        return c;
    c &= c < 0xE0 ? 0x1F : c < 0xF0 ? 0x0F : 0x07;
    int taken = 0;
    while (p < end && (*p & 0xC0) == 0x80) {
        c = (c << 6) | (*p++ & 0x3F);
        ++taken;
    }
    if (taken == 0 || taken > 3 || c < 0x80 || c > 0x10FFFF || (c & 0xFFFFF800) == 0xD800 ||
        (c & 0xFFFFFFFE) == 0xFFFE)
        return kReplacement;
    return c;
}

// Simple case folding; ICU is asked only about non-ASCII characters.
inline std::uint32_t fold(std::uint32_t c) {
    if (c < 0x80)
        return kAsciiLower[c];
    return static_cast<std::uint32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

inline std::uint32_t readFolded(const unsigned char *&p, const unsigned char *end) {
    if (*p < 0x80)
        return kAsciiLower[*p++];
    return fold(readUtf8(p, end));
}

// An ASCII character that is not a letter: no other character folds to it (only U+017F and
// U+212A fold into ASCII, to "s" and "k"), so it can be looked for byte by byte.
inline bool foldsOnlyFromItself(std::uint32_t c) {
    return c < 0x80 && kAsciiLower[c] == kAsciiUpper[c];
}

struct LikePattern {
    std::string source;
    std::uint32_t escape = kNoEscape;
    std::vector<std::uint32_t> tokens; // folded characters, kAnyRun, kAnyOne
    bool neverMatches = false;         // ends with a lone escape character
    // Set when the pattern is only "%" and characters that fold from themselves alone (digits,
    // punctuation): then plain byte search decides, which keeps number searches fast.
    bool bytewise = false;
    std::vector<std::string> pieces; // the text between the "%"s, first and last may be empty
};

void compile(LikePattern &lp, const unsigned char *pat, int n, std::uint32_t escape) {
    lp.source.assign(reinterpret_cast<const char *>(pat), static_cast<std::size_t>(n));
    lp.escape = escape;
    const unsigned char *p = pat, *end = pat + n;
    bool bytewise = true;
    while (p < end) {
        std::uint32_t c = readUtf8(p, end);
        // As in SQLite, an escape character that is also a wildcard stops being a wildcard.
        if (c == escape) {
            if (p == end) {
                lp.neverMatches = true;
                return;
            }
            c = readUtf8(p, end);
        } else if (c == '%') {
            if (lp.tokens.empty() || lp.tokens.back() != kAnyRun)
                lp.tokens.push_back(kAnyRun);
            continue;
        } else if (c == '_') {
            lp.tokens.push_back(kAnyOne);
            bytewise = false;
            continue;
        }
        bytewise = bytewise && foldsOnlyFromItself(c);
        lp.tokens.push_back(fold(c));
    }
    lp.bytewise = bytewise;
    if (bytewise) {
        lp.pieces.emplace_back();
        for (std::uint32_t t : lp.tokens) {
            if (t == kAnyRun)
                lp.pieces.emplace_back();
            else
                lp.pieces.back().push_back(static_cast<char>(t));
        }
    }
}

bool matchBytewise(const LikePattern &lp, std::string_view s) {
    const auto &pc = lp.pieces;
    if (pc.size() == 1)
        return s == pc.front();
    const std::string &first = pc.front(), &last = pc.back();
    if (s.size() < first.size() + last.size() || s.compare(0, first.size(), first) != 0 ||
        s.compare(s.size() - last.size(), last.size(), last) != 0)
        return false;
    std::size_t pos = first.size();
    const std::size_t stop = s.size() - last.size();
    for (std::size_t i = 1; i + 1 < pc.size(); ++i) {
        std::size_t at = s.substr(0, stop).find(pc[i], pos);
        if (at == std::string_view::npos)
            return false;
        pos = at + pc[i].size();
    }
    return true;
}

// Wildcard match with one backtracking point: on a mismatch the last "%" takes one more
// character. Quadratic at worst, never exponential.
bool matchTokens(const LikePattern &lp, const unsigned char *s, const unsigned char *end) {
    const std::uint32_t *tok = lp.tokens.data();
    const std::size_t m = lp.tokens.size();
    std::size_t p = 0, starP = m;
    const unsigned char *starS = nullptr;
    while (s < end) {
        if (p < m) {
            const std::uint32_t t = tok[p];
            if (t == kAnyRun) {
                starP = p++;
                starS = s;
                continue;
            }
            const unsigned char *next = s;
            const std::uint32_t c = readFolded(next, end);
            if (t == c || t == kAnyOne) {
                ++p;
                s = next;
                continue;
            }
        }
        if (starP == m)
            return false;
        p = starP + 1;
        readUtf8(starS, end);
        s = starS;
    }
    while (p < m && tok[p] == kAnyRun)
        ++p;
    return p == m;
}

bool matches(const LikePattern &lp, const unsigned char *s, int n) {
    if (lp.neverMatches)
        return false;
    if (lp.bytewise)
        return matchBytewise(
            lp, std::string_view(reinterpret_cast<const char *>(s), static_cast<std::size_t>(n)));
    return matchTokens(lp, s, s + n);
}

void dropPattern(void *p) {
    delete static_cast<LikePattern *>(p);
}

// like(pattern, text [, escape]): X LIKE Y ESCAPE Z calls like(Y, X, Z).
void likeFunction(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    const int patternBytes = sqlite3_value_bytes(argv[0]);
    if (patternBytes >
        sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)) {
        sqlite3_result_error(ctx, "LIKE or GLOB pattern too complex", -1);
        return;
    }
    std::uint32_t escape = kNoEscape;
    if (argc == 3) {
        const unsigned char *e = sqlite3_value_text(argv[2]);
        if (!e)
            return;
        const unsigned char *end = e + sqlite3_value_bytes(argv[2]);
        const unsigned char *p = e;
        if (p < end)
            escape = readUtf8(p, end);
        if (e == end || p != end) {
            sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
            return;
        }
    }
    const unsigned char *pat = sqlite3_value_text(argv[0]);
    const unsigned char *str = sqlite3_value_text(argv[1]);
    if (!pat || !str)
        return;
    const int n = sqlite3_value_bytes(argv[0]);
    const int len = sqlite3_value_bytes(argv[1]);

    // A constant pattern is compiled once per statement, not once per row.
    auto *cached = static_cast<LikePattern *>(sqlite3_get_auxdata(ctx, 0));
    if (cached && cached->escape == escape && cached->source.size() == std::size_t(n) &&
        std::memcmp(cached->source.data(), pat, std::size_t(n)) == 0) {
        sqlite3_result_int(ctx, matches(*cached, str, len));
        return;
    }
    auto *fresh = new (std::nothrow) LikePattern;
    if (!fresh) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    try {
        compile(*fresh, pat, n, escape);
    } catch (const std::bad_alloc &) {
        delete fresh;
        sqlite3_result_error_nomem(ctx);
        return;
    }
    sqlite3_result_int(ctx, matches(*fresh, str, len));
    // SQLite owns it from here and may drop it at once.
    sqlite3_set_auxdata(ctx, 0, fresh, dropPattern);
}

void resultAsciiMapped(sqlite3_context *ctx, const unsigned char *z, int n,
                       const std::array<unsigned char, 128> &map) {
    auto *out = static_cast<unsigned char *>(sqlite3_malloc64(std::uint64_t(n) + 1));
    if (!out) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    for (int i = 0; i < n; ++i)
        out[i] = z[i] < 0x80 ? map[z[i]] : z[i];
    out[n] = 0;
    sqlite3_result_text64(ctx, reinterpret_cast<char *>(out), std::uint64_t(n), sqlite3_free,
                          SQLITE_UTF8);
}

template <bool Upper> void caseFunction(sqlite3_context *ctx, int, sqlite3_value **argv) {
    const unsigned char *z = sqlite3_value_text(argv[0]);
    if (!z)
        return;
    const int n = sqlite3_value_bytes(argv[0]);
    const auto &asciiMap = Upper ? kAsciiUpper : kAsciiLower;
    int i = 0;
    while (i < n && z[i] < 0x80)
        ++i;
    if (i == n) {
        resultAsciiMapped(ctx, z, n, asciiMap);
        return;
    }
    try {
        std::u16string wide(std::size_t(n), u'\0');
        int32_t wideLen = 0;
        UErrorCode st = U_ZERO_ERROR;
        u_strFromUTF8(wide.data(), n, &wideLen, reinterpret_cast<const char *>(z), n, &st);
        if (st == U_INVALID_CHAR_FOUND) {
            // Not UTF-8: change the ASCII letters as SQLite would and keep every other byte.
            resultAsciiMapped(ctx, z, n, asciiMap);
            return;
        }
        std::u16string mapped(std::size_t(wideLen) + 16, u'\0');
        auto map = [&] {
            st = U_ZERO_ERROR;
            return Upper ? u_strToUpper(mapped.data(), int32_t(mapped.size()), wide.data(), wideLen,
                                        "ru", &st)
                         : u_strToLower(mapped.data(), int32_t(mapped.size()), wide.data(), wideLen,
                                        "ru", &st);
        };
        int32_t mappedLen = map();
        if (st == U_BUFFER_OVERFLOW_ERROR) {
            mapped.resize(std::size_t(mappedLen));
            mappedLen = map();
        }
        if (U_FAILURE(st)) {
            sqlite3_result_error(ctx, u_errorName(st), -1);
            return;
        }
        int32_t outLen = 0;
        st = U_ZERO_ERROR;
        u_strToUTF8(nullptr, 0, &outLen, mapped.data(), mappedLen, &st);
        auto *out = static_cast<char *>(sqlite3_malloc64(std::uint64_t(outLen) + 1));
        if (!out) {
            sqlite3_result_error_nomem(ctx);
            return;
        }
        st = U_ZERO_ERROR;
        u_strToUTF8(out, outLen + 1, nullptr, mapped.data(), mappedLen, &st);
        if (U_FAILURE(st)) {
            sqlite3_free(out);
            sqlite3_result_error(ctx, u_errorName(st), -1);
            return;
        }
        sqlite3_result_text64(ctx, out, std::uint64_t(outLen), sqlite3_free, SQLITE_UTF8);
    } catch (const std::bad_alloc &) {
        sqlite3_result_error_nomem(ctx);
    }
}

// ICU's Russian order treats Ё as Е with a diacritic ("Ёж" before "ель"); Russian readers
// expect the alphabet's own letter, right after Е.
constexpr char16_t kYoRule[] = u"&е<ё<<<Ё";

// Built once per process (building from rules takes most of a millisecond); connections get
// clones, each closed with its connection.
const UCollator *russianPrototype() {
    static const UCollator *prototype = [] {
        UErrorCode st = U_ZERO_ERROR;
        UCollator *ru = ucol_open("ru", &st);
        if (U_FAILURE(st) || st == U_USING_DEFAULT_WARNING) {
            ucol_close(ru);
            throw DbError("ICU has no Russian collation data");
        }
        int32_t len = 0;
        const UChar *base = ucol_getRules(ru, &len);
        std::u16string rules(base, std::size_t(len));
        ucol_close(ru);
        rules += kYoRule;
        UParseError pe{};
        st = U_ZERO_ERROR;
        UCollator *c = ucol_openRules(rules.data(), int32_t(rules.size()), UCOL_DEFAULT,
                                      UCOL_DEFAULT, &pe, &st);
        if (U_FAILURE(st)) {
            ucol_close(c);
            throw DbError(std::string("Russian collation rules rejected by ICU: ") +
                          u_errorName(st));
        }
        return c;
    }();
    return prototype;
}

int compareRussian(void *collator, int n1, const void *a, int n2, const void *b) {
    UErrorCode st = U_ZERO_ERROR;
    const UCollationResult r =
        ucol_strcollUTF8(static_cast<UCollator *>(collator), static_cast<const char *>(a), n1,
                         static_cast<const char *>(b), n2, &st);
    if (U_SUCCESS(st) && r != UCOL_EQUAL)
        return r == UCOL_LESS ? -1 : 1;
    // ICU calls some different texts equal (ignorable characters, malformed bytes); DISTINCT,
    // GROUP BY and unique indexes must not merge them.
    const int common = std::memcmp(a, b, std::size_t(n1 < n2 ? n1 : n2));
    if (common != 0)
        return common;
    return n1 < n2 ? -1 : n1 > n2 ? 1 : 0;
}

void closeCollator(void *collator) {
    ucol_close(static_cast<UCollator *>(collator));
}

int ignoreCaseSensitiveLike(void *, int action, const char *name, const char *, const char *,
                            const char *) {
    if (action == SQLITE_PRAGMA && name && sqlite3_stricmp(name, "case_sensitive_like") == 0)
        return SQLITE_IGNORE;
    return SQLITE_OK;
}

void check(sqlite3 *db, int rc, const char *what) {
    if (rc != SQLITE_OK)
        throw DbError(std::string(what) + ": " + sqlite3_errmsg(db));
}

} // namespace

void installRussianTextRules(sqlite3 *db) {
    if (!db)
        throw DbError("Russian text rules: no connection");
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    check(db,
          sqlite3_create_function_v2(db, "like", 2, flags, nullptr, likeFunction, nullptr, nullptr,
                                     nullptr),
          "LIKE");
    check(db,
          sqlite3_create_function_v2(db, "like", 3, flags, nullptr, likeFunction, nullptr, nullptr,
                                     nullptr),
          "LIKE ... ESCAPE");
    check(db,
          sqlite3_create_function_v2(db, "upper", 1, flags, nullptr, caseFunction<true>, nullptr,
                                     nullptr, nullptr),
          "UPPER");
    check(db,
          sqlite3_create_function_v2(db, "lower", 1, flags, nullptr, caseFunction<false>, nullptr,
                                     nullptr, nullptr),
          "LOWER");

    UErrorCode st = U_ZERO_ERROR;
    UCollator *collator = ucol_clone(russianPrototype(), &st);
    if (U_FAILURE(st)) {
        ucol_close(collator);
        throw DbError(std::string("Russian collation: ") + u_errorName(st));
    }
    const int rc =
        sqlite3_create_collation_v2(db, "RU", SQLITE_UTF8, collator, compareRussian, closeCollator);
    if (rc != SQLITE_OK) {
        // SQLite leaves the collator to us when it refuses it.
        ucol_close(collator);
        check(db, rc, "collation RU");
    }
    check(db, sqlite3_set_authorizer(db, ignoreCaseSensitiveLike, nullptr), "authorizer");
}

void installRussianTextRules(Database &db) {
    if (db.engine() == Engine::Postgresql) {
        db.useRussianRulesOnServer(); // the server's ICU, the same order and folding
        return;
    }
    installRussianTextRules(static_cast<sqlite3 *>(db.nativeHandle()));
    db.setOrderCollation("RU");
}

} // namespace kvo
