#pragma once
// Alert rules and the conditions they test on one stored call. Plain C++, no Qt: every process
// that stores calls (the terminal, kvo-capture, kvo-import) and the check tool link it.
//
// Rules live in Filters/Alerts.ini, one section per rule (the section name is the rule's name).
// A rule's conditions all have to hold for it to fire; a rule without any condition is invalid.
// Keys (all optional but one condition):
//   longer=hh:mm:ss       the duration is over this
//   prefix=810,8107       the number starts with one of these
//   hours=08:00-19:00     the call's time is outside these hours (from included, to excluded;
//                         from after to spans midnight) ...
//   days=1-5              ... or its weekday (1 Monday .. 7 Sunday) is not one of these;
//                         either key alone works, the other then always counts as inside
//   ext=101,102           the extension is one of these
//   line=01,05            the external line is one of these
//   calls=N within=T      more than N calls from the extension within T minutes
//   minutes=M within=T    more than M minutes on the line within T minutes
//   cost=X                the call's price (tariff zones of the line's carrier) is over X
//   level=notice|alarm    default notice
//   command=TEXT          run by /bin/sh with the call's fields in its environment
//   timeout=S             the command's time limit in seconds (default 10, at most 600)
//   enabled=0             keeps a rule in the file without evaluating it
#include "money.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvo::alerts {

enum class Level { Notice, Alarm };
// "notice" / "alarm": the texts of the file, the table and the log.
const char *levelName(Level level);

// A stored call as the rules see it; text in UTF-8.
struct Call {
    std::string table; // the call table it was stored in
    long long avt = 0; // its record number; 0 when not known
    std::string date;  // yyyy-mm-dd
    std::string time;  // hh:mm:ss
    int ext = 0;
    std::string line;
    std::string number;
    int durationSec = 0;
    std::string cd;
};

struct HourRange {
    int fromSec = 0, toSec = 0; // seconds of the day
};

struct Rule {
    std::string name;
    Level level = Level::Notice;
    bool enabled = true;

    std::optional<int> longerSec;
    std::vector<std::string> prefixes;
    std::optional<HourRange> hours;
    std::vector<int> days; // 1..7, empty: every day counts as a working day
    std::vector<int> exts;
    std::vector<std::string> lines;
    std::optional<int> burstCalls;   // calls=
    std::optional<int> burstMinutes; // minutes=
    int withinMin = 0;
    std::optional<Money> costOver;

    std::string command;
    int timeoutSec = 10;

    bool needsCost() const { return costOver.has_value(); }
    bool isBurst() const { return burstCalls || burstMinutes; }
};

struct RuleSet {
    std::vector<Rule> rules;         // valid and enabled ones
    std::vector<std::string> errors; // "RULE: what is wrong", one per refused rule
    bool found = false;              // the file exists
};

inline constexpr std::size_t kMaxRuleName = 40;

// Reads rules from the text of Filters/Alerts.ini (UTF-8). A rule with a wrong key value is
// refused whole (its error listed), never half applied.
RuleSet parseRules(std::string_view utf8Text);
// Reads DIR/Filters/Alerts.ini (Windows-1251); none when the file is missing.
RuleSet loadRules(const std::string &programDir);
std::string rulesPath(const std::string &programDir);

// What the burst conditions count, from the calls before this one within the rule's window.
struct Recent {
    int calls = 0;   // calls of the extension, this one included
    int lineSec = 0; // seconds on the line, this call included
};

// The simple conditions of a rule (everything but the bursts and the cost).
bool matchesPlain(const Rule &rule, const Call &call);
bool matchesBurst(const Rule &rule, const Recent &recent);
bool matchesCost(const Rule &rule, const std::optional<Money> &cost);

// "hh:mm:ss" -> seconds; nullopt when it is not a time.
std::optional<int> parseClock(std::string_view text);
// Weekday of a yyyy-mm-dd date, 1 Monday .. 7 Sunday; 0 for a bad date.
int weekdayOf(std::string_view date);
// The date and time `minutes` before (yyyy-mm-dd, hh:mm:ss).
std::pair<std::string, std::string> stampBefore(std::string_view date, std::string_view time,
                                                int minutes);

} // namespace kvo::alerts
