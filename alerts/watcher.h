#pragma once
// Raises the alerts of the rules for calls as they are stored. One Watcher per storing process
// (the terminal, kvo-capture, kvo-import --alerts) and for kvo-alerts --check.
//
// Contract: nothing here throws and nothing here may cost a line. The call is evaluated after
// the library committed it; every failure (a rule's look-up, the alerts table, the command) is
// logged through the sink and that rule is skipped for that call.
//
// An alert is a row of ALERTS, one log line (notice: warning priority, alarm: error) and, when
// the rule has one, its command, run detached under `timeout` so a hanging command is stopped
// after the rule's limit; its failure is logged when it ends. A burst rule alerts once per
// window: after it fired for an extension or line, calls within the rule's minutes add none.
#include "rules.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kvo {
class Database;
}

namespace kvo::alerts {

enum class LogLevel { Info, Warning, Error };
using LogSink = std::function<void(LogLevel, const std::string &utf8Text)>;
// The price of a call by the tariff zones, read on the watcher's connection; nullopt when it
// cannot be priced (reported by it).
using CostFunction = std::function<std::optional<Money>(kvo::Database &, const Call &)>;

struct Alert {
    std::string rule;
    Level level = Level::Notice;
    Call call;
    std::optional<Money> cost;
};

// "alert RULE (alarm): ext 101 line 01 number 8107... on 2026-12-13 01:02:03 for 00:05:00"
std::string describe(const Alert &alert);
// The environment a rule's command gets: KVO_RULE, KVO_LEVEL, KVO_TABLE, KVO_AVT, KVO_DATE,
// KVO_TIME, KVO_EXT, KVO_LINE, KVO_NUMBER, KVO_DURATION (hh:mm:ss), KVO_DURATION_SEC, KVO_CD,
// KVO_COST (empty when not priced), KVO_TEXT (the log line).
std::vector<std::string> commandEnvironment(const Alert &alert);

// Starts `timeout -k 2 LIMIT /bin/sh -c COMMAND` detached in a process group of its own, stdin
// from /dev/null; a thread waits for it and logs a failure or a timeout. False (logged) when it
// could not be started.
bool runCommand(const std::string &rule, const std::string &command, int timeoutSec,
                const std::vector<std::string> &environment, const LogSink &log);

class Watcher {
public:
    enum class Effects { All, None }; // None: evaluate only (the check command)

    // programDir with a trailing "/". The rules are read once here; a refused rule is logged.
    Watcher(std::string programDir, LogSink log);
    Watcher(std::string programDir, RuleSet rules, LogSink log);
    ~Watcher();

    bool empty() const { return rules_.empty(); }
    const std::vector<Rule> &rules() const { return rules_; }
    // Test hook: pricing for cost rules; without it a cost rule never fires (logged once).
    void setCostFunction(CostFunction cost) { cost_ = std::move(cost); }

    // A line the library reports stored as a call: parsed again with the active layout (as the
    // library did), found in the active table, evaluated.
    std::vector<Alert> lineStored(const std::string &cp1251Line);
    // Evaluates a stored call and (Effects::All) records, logs and runs what fired.
    std::vector<Alert> evaluate(const Call &call, Effects effects = Effects::All);

    // After a run that stored many calls at once (kvo-import --alerts): the newest record
    // number of a call table before it (0 when empty), then every call stored after that
    // record evaluated in order. A failure to read the table is logged; nothing throws.
    long long lastRecord(const std::string &table);
    std::vector<Alert> evaluateAfter(const std::string &table, long long after);

    // The database the watcher reads calls and writes alerts with (opened on first use).
    kvo::Database &database();
    // The longest wait for one statement's answer on a database server.
    static constexpr int kStatementTimeoutMs = 5000;

private:
    bool fires(const Rule &rule, const Call &call, std::optional<Money> &cost);
    Recent recent(const Rule &rule, const Call &call);
    void record(const Alert &alert);
    std::optional<Call> callOfLine(const std::string &cp1251Line);
    void forgetConnectionAfter(const std::exception &e);

    std::string dir_;
    std::vector<Rule> rules_;
    LogSink log_;
    CostFunction cost_;
    bool costMissingLogged_ = false;
    std::unique_ptr<kvo::Database> db_;
    // Rule + extension or line -> seconds since the epoch of the call that last fired it.
    std::map<std::string, long long> lastBurst_;
    // The statement that finds the record number of the call lineStored() evaluates.
    std::string avtLookup_;
};

// Seconds since the epoch of a call's date and time (as UTC; only differences matter).
long long stampSeconds(const Call &call);

} // namespace kvo::alerts
