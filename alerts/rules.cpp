/*
 * Reads the alert rules file and tests calls against its rules. The file is read as bytes,
 * converted from cp1251 to UTF-8 and split into sections; each section becomes one Rule whose keys
 * are applied in file order. The first error ends that rule, is kept as "name: error", and parsing
 * goes on with the next section; only valid, enabled rules are kept. matchesPlain, matchesBurst
 * and matchesCost test a call's own fields, the recent-call counts and the price; weekdayOf and
 * stampBefore do the date arithmetic.
 */
#include "rules.h"

#include "codec.h"
#include "paths.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace kvo::alerts {

namespace {

// Only space, tab, CR and LF count as blank.
std::string trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return std::string(s);
}

// ASCII letters only; UTF-8 bytes of other letters pass unchanged.
std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Items are trimmed and empty ones dropped: "a, ,b," gives {"a","b"}; the <= lets the text after
// the last comma be read.
std::vector<std::string> splitList(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos)
            comma = text.size();
        if (std::string item = trim(text.substr(start, comma - start)); !item.empty())
            out.push_back(item);
        start = comma + 1;
    }
    return out;
}

// The whole text must be the number and in range: "12a", "", " 5" and "+5" fail, as from_chars
// skips no blanks and takes no plus sign.
std::optional<int> parseInt(std::string_view text, int min, int max) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
        return std::nullopt;
    return value;
}

// "08:00" or "08:00:00".
std::optional<int> parseHourMark(std::string_view text) {
    // "08:00" becomes "08:00:00"; parseClock caps hours at 23, so "24:00" is allowed only here, as
    // 86400, to end a range at midnight.
    std::string t = trim(text);
    if (t.size() == 5)
        t += ":00";
    auto s = parseClock(t);
    if (!s && t == "24:00:00")
        return 24 * 3600;
    return s;
}

struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys; // lower-case key, value
};

// Lines starting ; or # are skipped, as are keys before the first section and lines without "=". A
// value wholly inside matching quotes loses them; keys are lower-cased; a repeated key is kept
// twice, and as applyKey runs in order, the later value wins.
std::vector<Section> sections(std::string_view text) {
    std::vector<Section> out;
    std::istringstream in{std::string(text)};
    std::string raw;
    while (std::getline(in, raw)) {
        std::string line = trim(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            out.push_back({trim(line.substr(1, line.size() - 2)), {}});
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos || out.empty())
            continue;
        std::string value = trim(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        out.back().keys.emplace_back(lower(trim(line.substr(0, eq))), value);
    }
    return out;
}

// Fills the rule from one key; "" when it took it, else what is wrong.
std::string applyKey(Rule &r, const std::string &key, const std::string &value) {
    if (key == "level") {
        const std::string v = lower(value);
        if (v != "notice" && v != "alarm")
            return "level must be notice or alarm";
        r.level = v == "alarm" ? Level::Alarm : Level::Notice;
    } else if (key == "enabled") {
        auto v = parseInt(value, 0, 1);
        if (!v)
            return "enabled must be 0 or 1";
        r.enabled = *v == 1;
    } else if (key == "longer") {
        auto s = parseClock(value);
        if (!s)
            return "longer must be hh:mm:ss";
        r.longerSec = s;
    } else if (key == "prefix") {
        r.prefixes = splitList(value);
        if (r.prefixes.empty())
            return "prefix lists no number";
    } else if (key == "hours") {
        // Split at the first dash; "22:00-06:00" gives 79200 to 21600, a range across midnight,
        // while equal ends fail as an empty range.
        const auto dash = value.find('-');
        std::optional<int> from, to;
        if (dash != std::string::npos) {
            from = parseHourMark(value.substr(0, dash));
            to = parseHourMark(value.substr(dash + 1));
        }
        if (!from || !to || *from == *to)
            return "hours must be hh:mm-hh:mm";
        r.hours = HourRange{*from, *to};
    } else if (key == "days") {
        // Cleared first, so a repeated days key replaces the list; "1-5,7" gives 1,2,3,4,5,7, and
        // "5-1" fails.
        r.days.clear();
        for (const std::string &item : splitList(value)) {
            const auto dash = item.find('-');
            auto a = parseInt(trim(item.substr(0, dash)), 1, 7);
            // Without a dash the item is one day, so b is a.
            auto b = dash == std::string::npos ? a : parseInt(trim(item.substr(dash + 1)), 1, 7);
            if (!a || !b || *a > *b)
                return "days must list weekdays 1 (Monday) to 7, e.g. 1-5";
            for (int d = *a; d <= *b; ++d)
                r.days.push_back(d);
        }
        if (r.days.empty())
            return "days lists no weekday";
    } else if (key == "ext") {
        r.exts.clear();
        for (const std::string &item : splitList(value)) {
            auto e = parseInt(item, -32768, 32767);
            if (!e)
                return "ext must list extension numbers";
            r.exts.push_back(*e);
        }
        if (r.exts.empty())
            return "ext lists no extension";
    } else if (key == "line") {
        r.lines = splitList(value);
        if (r.lines.empty())
            return "line lists no line";
    } else if (key == "calls") {
        // Zero is accepted; matchesBurst then needs at least one call.
        r.burstCalls = parseInt(value, 0, 1000000);
        if (!r.burstCalls)
            return "calls must be a whole number";
    } else if (key == "minutes") {
        r.burstMinutes = parseInt(value, 0, 1000000);
        if (!r.burstMinutes)
            return "minutes must be a whole number";
    } else if (key == "within") {
        auto v = parseInt(value, 1, 7 * 24 * 60);
        if (!v)
            return "within must be minutes, 1 to 10080";
        r.withinMin = *v;
    } else if (key == "cost") {
        r.costOver = Money::tryParse(value);
        if (!r.costOver)
            return "cost must be an amount such as 500 or 99.50";
    } else if (key == "command") {
        r.command = value;
    } else if (key == "timeout") {
        auto v = parseInt(value, 1, 600);
        if (!v)
            return "timeout must be seconds, 1 to 600";
        r.timeoutSec = *v;
    } else {
        return "unknown key " + key;
    }
    return {};
}

} // namespace

const char *levelName(Level level) {
    return level == Level::Alarm ? "alarm" : "notice";
}

// Exactly two digits per part: "8:00:00" fails; "23:59:59" gives 86399.
std::optional<int> parseClock(std::string_view text) {
    if (text.size() != 8 || text[2] != ':' || text[5] != ':')
        return std::nullopt;
    auto h = parseInt(text.substr(0, 2), 0, 23);
    auto m = parseInt(text.substr(3, 2), 0, 59);
    auto s = parseInt(text.substr(6, 2), 0, 59);
    if (!h || !m || !s)
        return std::nullopt;
    return *h * 3600 + *m * 60 + *s;
}

namespace {
// ymd.ok rejects a day past the end of its month, such as day 31 of a 30-day month.
std::optional<std::chrono::sys_days> parseDate(std::string_view date) {
    if (date.size() != 10 || date[4] != '-' || date[7] != '-')
        return std::nullopt;
    auto y = parseInt(date.substr(0, 4), 1, 9999);
    auto m = parseInt(date.substr(5, 2), 1, 12);
    auto d = parseInt(date.substr(8, 2), 1, 31);
    if (!y || !m || !d)
        return std::nullopt;
    std::chrono::year_month_day ymd{std::chrono::year(*y), std::chrono::month(*m),
                                    std::chrono::day(*d)};
    if (!ymd.ok())
        return std::nullopt;
    return std::chrono::sys_days(ymd);
}
} // namespace

// ISO numbering, 1 Monday to 7 Sunday; an unreadable date gives 0, which no days list can hold.
int weekdayOf(std::string_view date) {
    auto days = parseDate(date);
    if (!days)
        return 0;
    return static_cast<int>(std::chrono::weekday(*days).iso_encoding());
}

// The date rolls back across midnight: 00:10:00 minus 30 minutes gives 23:40:00 of the day before.
// Unreadable input comes back unchanged.
std::pair<std::string, std::string> stampBefore(std::string_view date, std::string_view time,
                                                int minutes) {
    auto days = parseDate(date);
    auto sec = parseClock(time);
    if (!days || !sec)
        return {std::string(date), std::string(time)};
    using namespace std::chrono;
    const sys_seconds at = sys_seconds(*days) + seconds(*sec) - std::chrono::minutes(minutes);
    const sys_days day = floor<std::chrono::days>(at);
    const year_month_day ymd{day};
    // Seconds since the start of the day found by floor, 0 to 86399.
    const long long rest = (at - day).count();
    char d[32], t[64];
    std::snprintf(d, sizeof d, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    std::snprintf(t, sizeof t, "%02lld:%02lld:%02lld", rest / 3600, rest / 60 % 60, rest % 60);
    return {d, t};
}

// found is set even for an empty text, unlike the default RuleSet loadRules returns for a file it
// cannot open. A second section of a used name is an error while the first stays; disabled rules
// are still checked, so their errors are listed too.
RuleSet parseRules(std::string_view utf8Text) {
    RuleSet set;
    set.found = true;
    std::map<std::string, int> seen;
    for (const Section &s : sections(utf8Text)) {
        Rule r;
        r.name = s.name;
        std::string error;
        if (r.name.empty())
            error = "a rule needs a name";
        else if (r.name.size() > kMaxRuleName)
            error = "the name is longer than 40 bytes";
        else if (seen[r.name]++ > 0)
            error = "a second rule of the same name";
        for (const auto &[key, value] : s.keys)
            if (error.empty())
                error = applyKey(r, key, value);
        // The cost condition counts as a plain condition, so a rule of cost alone is accepted.
        const bool plain = r.longerSec || !r.prefixes.empty() || r.hours || !r.days.empty() ||
                           !r.exts.empty() || !r.lines.empty() || r.costOver;
        // calls or minutes need within, and within needs one of them; a rule with neither plain
        // nor burst conditions is rejected.
        if (error.empty() && r.isBurst() && r.withinMin == 0)
            error = "calls and minutes need within";
        if (error.empty() && r.withinMin > 0 && !r.isBurst())
            error = "within needs calls or minutes";
        if (error.empty() && !plain && !r.isBurst())
            error = "no condition";
        if (!error.empty())
            set.errors.push_back((r.name.empty() ? std::string("[]") : r.name) + ": " + error);
        else if (r.enabled)
            set.rules.push_back(std::move(r));
    }
    return set;
}

// Adds the missing slash, so "dir" and "dir/" give the same path.
std::string rulesPath(const std::string &programDir) {
    std::string dir = programDir;
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir + "Filters/Alerts.ini";
}

// A file that cannot be opened gives a default RuleSet, without the found flag parseRules sets.
RuleSet loadRules(const std::string &programDir) {
    std::ifstream in(rulesPath(programDir), std::ios::binary);
    if (!in)
        return {};
    std::stringstream bytes;
    bytes << in.rdbuf();
    return parseRules(cp1251ToUtf8(bytes.str()));
}

// Every condition the rule sets must hold. longer is strict: a call exactly that long does not
// match. hours and days match calls outside them: with 08:00-18:00 and days 1-5, a Saturday call
// at 10:00 or a Tuesday call at 20:00 matches, a Tuesday call at 10:00 does not.
bool matchesPlain(const Rule &r, const Call &c) {
    if (r.longerSec && !(c.durationSec > *r.longerSec))
        return false;
    if (!r.prefixes.empty() &&
        std::none_of(r.prefixes.begin(), r.prefixes.end(),
                     [&](const std::string &p) { return c.number.starts_with(p); }))
        return false;
    if (r.hours || !r.days.empty()) {
        bool outside = false;
        if (r.hours) {
            // An unreadable time gives -1, earlier than any range start.
            const int t = parseClock(c.time).value_or(-1);
            const auto [from, to] = *r.hours;
            // from < to is a range within one day; otherwise it wraps midnight, so 22:00-06:00
            // takes t >= 79200 or t < 21600.
            const bool inside = from < to ? (t >= from && t < to) : (t >= from || t < to);
            outside = !inside;
        }
        if (!r.days.empty() &&
            std::find(r.days.begin(), r.days.end(), weekdayOf(c.date)) == r.days.end())
            outside = true;
        if (!outside)
            return false;
    }
    if (!r.exts.empty() && std::find(r.exts.begin(), r.exts.end(), c.ext) == r.exts.end())
        return false;
    if (!r.lines.empty() && std::find(r.lines.begin(), r.lines.end(), c.line) == r.lines.end())
        return false;
    return true;
}

// Both counts are strict and both must pass when both are set; minutes are compared as seconds, so
// 30 needs more than 1800 seconds of line time.
bool matchesBurst(const Rule &r, const Recent &recent) {
    if (r.burstCalls && !(recent.calls > *r.burstCalls))
        return false;
    if (r.burstMinutes && !(recent.lineSec > *r.burstMinutes * 60))
        return false;
    return true;
}

// No cost condition passes; an unknown cost (nullopt) never exceeds a limit.
bool matchesCost(const Rule &r, const std::optional<Money> &cost) {
    if (!r.costOver)
        return true;
    return cost && *cost > *r.costOver;
}

} // namespace kvo::alerts
