/*
 * Evaluates the alert rules against stored calls and carries out what fires: a log line, a row in
 * ALERTS and, when the rule has one, a detached command. A call reaches evaluate() in one of two
 * ways: lineStored() parses the raw capture line again with the active layout, and evaluateAfter()
 * reads every row after a given record number. fires() tests the plain conditions, then the cost,
 * then the bursts; the bursts query the call table and are held back per rule and key through
 * lastBurst_. The connection is opened lazily by database() and dropped by forgetConnectionAfter()
 * on unreachable or unknown-outcome errors, so the next statement reconnects.
 */
#include "watcher.h"

#include "codec.h"
#include "database.h"
#include "file_names.h"
#include "ini_file.h"
#include "record_parser.h"
#include "schema.h"
#include "text_util.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process's inherited environment, copied into each command's environment by runCommand.
extern char **environ;

namespace kvo::alerts {

namespace {

// Hours are not wrapped at 24: 90061 seconds gives "25:01:01".
std::string clockText(int seconds) {
    char t[16];
    std::snprintf(t, sizeof t, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return t;
}

// The local wall clock at the moment of recording, not the call's own stamp.
std::string nowStamp(bool date) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char out[16];
    std::strftime(out, sizeof out, date ? "%Y-%m-%d" : "%H:%M:%S", &local);
    return out;
}

// The calls of the same key from `within` minutes before this call up to it.
std::string windowCondition(const Call &c, int withinMin) {
    // Date and time are separate columns, so both ends are tested in two parts. Example: a call at
    // 2024-03-02 00:10:00 with a 30-minute window gives d0 2024-03-01 and t0 23:40:00. A row at
    // 2024-03-01 23:50 passes, and a row at 2024-03-02 00:20 fails the last clause.
    const auto [d0, t0] = stampBefore(c.date, c.time, withinMin);
    std::string w = "DAT_RING >= " + sqlLiteral(d0) + " AND DAT_RING <= " + sqlLiteral(c.date) +
                    " AND (DAT_RING > " + sqlLiteral(d0) + " OR TIM_RING >= " + sqlLiteral(t0) +
                    ") AND (DAT_RING < " + sqlLiteral(c.date) +
                    " OR TIM_RING <= " + sqlLiteral(c.time) + ")";
    // With a known record number, rows stored after this one are left out, so the window ends at
    // this call even when later calls share its stamp.
    if (c.avt > 0)
        w += " AND AVT <= " + std::to_string(c.avt);
    return w;
}

} // namespace

// Returns 0 when the date does not hold three numbers, and a bad time adds 0. timegm reads the
// fields as UTC, so no daylight-saving shift falls between two calls; 1970-01-02 00:01:00 gives
// 86460.
long long stampSeconds(const Call &call) {
    std::tm tm{};
    if (std::sscanf(call.date.c_str(), "%d-%d-%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday) != 3)
        return 0;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<long long>(timegm(&tm)) + parseClock(call.time).value_or(0);
}

// An empty number shows as "-". The cost appears with two decimals only when priced, and the table
// and record number only when the table is known.
std::string describe(const Alert &a) {
    std::string text = "alert " + a.rule + " (" + levelName(a.level) + "): ext " +
                       std::to_string(a.call.ext) + " line " + a.call.line + " number " +
                       (a.call.number.empty() ? "-" : a.call.number) + " on " + a.call.date + " " +
                       a.call.time + " for " + clockText(a.call.durationSec);
    if (a.cost)
        text += " cost " + a.cost->toPlainString(2);
    if (!a.call.table.empty())
        text += " (" + a.call.table + " #" + std::to_string(a.call.avt) + ")";
    return text;
}

// These entries are appended after the inherited variables in runCommand.
std::vector<std::string> commandEnvironment(const Alert &a) {
    return {"KVO_RULE=" + a.rule,
            std::string("KVO_LEVEL=") + levelName(a.level),
            "KVO_TABLE=" + a.call.table,
            "KVO_AVT=" + std::to_string(a.call.avt),
            "KVO_DATE=" + a.call.date,
            "KVO_TIME=" + a.call.time,
            "KVO_EXT=" + std::to_string(a.call.ext),
            "KVO_LINE=" + a.call.line,
            "KVO_NUMBER=" + a.call.number,
            "KVO_DURATION=" + clockText(a.call.durationSec),
            "KVO_DURATION_SEC=" + std::to_string(a.call.durationSec),
            "KVO_CD=" + a.call.cd,
            "KVO_COST=" + (a.cost ? a.cost->toPlainString(2) : std::string()),
            "KVO_TEXT=" + describe(a)};
}

bool runCommand(const std::string &rule, const std::string &command, int timeoutSec,
                const std::vector<std::string> &environment, const LogSink &log) {
    // Our variables replace inherited ones of the same name.
    std::vector<std::string> env;
    // Inherited variables that start with KVO_ are dropped, except KVO_PROGRAM_DIR, so none of the
    // parent's own KVO_ values can sit next to the alert's.
    for (char **e = environ; e && *e; ++e)
        if (std::strncmp(*e, "KVO_", 4) != 0 || std::strncmp(*e, "KVO_PROGRAM_DIR=", 16) == 0)
            env.emplace_back(*e);
    env.insert(env.end(), environment.begin(), environment.end());
    // envp and argv point into the strings of env and args, which must stay unchanged until the
    // spawn call has returned.
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string limit = std::to_string(timeoutSec);
    // timeout sends its signal after the limit and, through -k 2, kills the command 2 seconds
    // later if it is still running.
    std::vector<std::string> args = {"timeout", "-k", "2", limit, "/bin/sh", "-c", command};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // The command reads end-of-file instead of the storing process's input.
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Signals aimed at the storing process (a terminal's Ctrl+C) do not reach the command.
    posix_spawnattr_setpgroup(&attr, 0);
    // Without POSIX_SPAWN_SETSIGMASK the child would inherit the calling thread's blocked signals;
    // the flags below make both the group and the mask take effect.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    // posix_spawnp searches PATH for timeout and returns an errno value instead of setting errno,
    // hence strerror(rc).
    const int rc = posix_spawnp(&pid, "timeout", &files, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        log(LogLevel::Warning,
            "alert " + rule + ": the command cannot be started: " + std::strerror(rc));
        return false;
    }
    // The detached thread reaps the child, so it does not stay a zombie. It holds copies of rule
    // and log because runCommand returns at once. The sink is then called from this thread.
    std::thread([pid, rule, timeoutSec, log] {
        int status = 0;
        pid_t r;
        // Retries when a signal interrupts the wait; any other failure ends the thread without a
        // log line.
        do
            r = waitpid(pid, &status, 0);
        while (r < 0 && errno == EINTR);
        if (r < 0)
            return;
        // 124 is the exit status timeout uses when the limit was reached. An exit status of 0 logs
        // nothing.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 124)
            log(LogLevel::Warning, "alert " + rule + ": the command did not end within " +
                                       std::to_string(timeoutSec) + " s and was stopped");
        else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            log(LogLevel::Warning, "alert " + rule + ": the command failed with exit status " +
                                       std::to_string(WEXITSTATUS(status)));
        else if (WIFSIGNALED(status))
            log(LogLevel::Warning, "alert " + rule + ": the command was killed by signal " +
                                       std::to_string(WTERMSIG(status)));
    }).detach();
    // True means only that the command started; its outcome is logged later by the thread.
    return true;
}

// programDir is copied, not moved, because loadRules reads it in the same argument list.
Watcher::Watcher(std::string programDir, LogSink log)
    : Watcher(programDir, loadRules(programDir), std::move(log)) {}

// Only the valid, enabled rules are kept. Each refusal is logged once here, with the file's path.
Watcher::Watcher(std::string programDir, RuleSet rules, LogSink log)
    : dir_(std::move(programDir)), rules_(std::move(rules.rules)), log_(std::move(log)) {
    if (!dir_.empty() && dir_.back() != '/')
        dir_ += '/';
    for (const std::string &e : rules.errors)
        log_(LogLevel::Warning, rulesPath(dir_) + ": rule refused: " + e);
}

Watcher::~Watcher() = default;

// Reopened here after forgetConnectionAfter dropped a connection; the statement timeout is 5000
// ms.
kvo::Database &Watcher::database() {
    if (!db_) {
        // As the capture's own statements: a server that stops answering costs seconds, not
        // the capture.
        DatabaseSettings settings = databaseSettingsFor(dir_ + "Base/");
        settings.statementTimeoutMs = kStatementTimeoutMs;
        db_ = std::make_unique<kvo::Database>(dir_ + "Base/", settings);
    }
    return *db_;
}

// Other failures, and exceptions that are not DbError, keep the connection.
void Watcher::forgetConnectionAfter(const std::exception &e) {
    // A connection that broke or went silent is made anew for the next call.
    if (auto *db = dynamic_cast<const DbError *>(&e);
        db &&
        (db->failure() == DbFailure::Unreachable || db->failure() == DbFailure::OutcomeUnknown))
        db_.reset();
}

// Kvo_main.ini is read for every line, so a changed layout or active table applies to the next
// line. KVO_LAYOUT overrides Terminal/filter, and the table defaults to DIAL. Returns nullopt for
// an empty layout name, a table name that is not plain, a line that cannot be converted from the
// layout's encoding, or one the parser refuses.
std::optional<Call> Watcher::callOfLine(const std::string &rawLine) {
    const IniContents mainIni = IniFile(dir_ + "Kvo_main.ini").load();
    std::string filter = mainIni.readString("Terminal", "filter", "");
    if (const char *env = std::getenv("KVO_LAYOUT"); env && *env)
        filter = env;
    const std::string table =
        upperAscii(trimControls(mainIni.readString("Main", "Active", "DIAL")));
    const std::string layoutPath = findFileNoCase(dir_ + "Filters/", filter);
    if (filter.empty() || !isPlainTableName(table))
        return std::nullopt;
    const capture::RecordLayout layout = capture::readRecordLayout(IniFile(layoutPath).load());
    auto line = capture::lineInCp1251(rawLine, layout.encoding);
    if (!line)
        return std::nullopt;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The current local year is passed to the parser.
    capture::ParsedLine p = capture::parseLine(*line, layout, local.tm_year + 1900);
    if (!p.ok())
        return std::nullopt;
    Call c;
    c.table = table;
    c.date = literalText(p.record.date);
    c.time = literalText(p.record.time);
    // A non-numeric extension makes stoi throw; lineStored catches it.
    c.ext = std::stoi(p.record.ext);
    c.line = cp1251ToUtf8(literalText(p.record.line));
    c.number = cp1251ToUtf8(literalText(p.record.number));
    c.durationSec = parseClock(literalText(p.record.duration)).value_or(0);
    c.cd = cp1251ToUtf8(literalText(p.record.cd));
    // The newest row with these values is the one just stored; looked up only when a rule
    // fires, so a call no rule takes costs no statement.
    avtLookup_ = "SELECT MAX(AVT) FROM " + table + " WHERE EXT=" + std::to_string(c.ext) +
                 " AND DAT_RING=" + sqlLiteral(c.date) + " AND TIM_RING=" + sqlLiteral(c.time) +
                 " AND CO=" + sqlLiteral(c.line) + " AND DIAL=" + sqlLiteral(c.number) +
                 " AND DURATION=" + p.record.duration;
    // c.avt stays 0 here; evaluate() fills it through avtLookup_ only when a rule fires.
    return c;
}

// The "0" prefix turns an empty result into 0 and "123" into "0123", which parses as 123. An error
// or a table name that is not plain also gives 0.
long long Watcher::lastRecord(const std::string &table) {
    try {
        if (isPlainTableName(table))
            return std::stoll("0" + database().queryValue("SELECT MAX(AVT) FROM " + table, "0"));
    } catch (const std::exception &e) {
        forgetConnectionAfter(e);
        log_(LogLevel::Warning, "alerts: " + table + " cannot be read: " + e.what());
    }
    return 0;
}

// All rows are read before any of them is evaluated, so evaluation's own statements never run
// while this select is open.
std::vector<Alert> Watcher::evaluateAfter(const std::string &table, long long after) {
    std::vector<Alert> raised;
    if (rules_.empty() || !isPlainTableName(table))
        return raised;
    std::vector<Call> calls;
    try {
        for (const auto &row : database().queryAll(
                 "SELECT AVT, DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD FROM " + table +
                 " WHERE AVT > " + std::to_string(after) + " ORDER BY AVT")) {
            Call c;
            c.table = table;
            c.avt = std::stoll(row[0]);
            // "13.12.2026" becomes "2026-12-13"; any other form is kept as it is.
            c.date =
                row[1].size() == 10 && row[1][2] == '.'
                    ? row[1].substr(6, 4) + "-" + row[1].substr(3, 2) + "-" + row[1].substr(0, 2)
                    : row[1];
            c.time = row[2];
            // An empty EXT gives 0, and a duration that does not parse gives 0.
            c.ext = row[3].empty() ? 0 : std::stoi(row[3]);
            c.line = row[4];
            c.number = row[5];
            c.durationSec = parseClock(row[6]).value_or(0);
            c.cd = row[7];
            calls.push_back(std::move(c));
        }
    } catch (const std::exception &e) {
        forgetConnectionAfter(e);
        log_(LogLevel::Warning, "alerts: the calls of " + table + " cannot be read: " + e.what());
        return raised;
    }
    for (const Call &c : calls)
        for (Alert &a : evaluate(c))
            raised.push_back(std::move(a));
    return raised;
}

std::vector<Alert> Watcher::lineStored(const std::string &cp1251Line) {
    if (rules_.empty())
        return {};
    std::optional<Call> call;
    try {
        call = callOfLine(cp1251Line);
    } catch (const std::exception &e) {
        forgetConnectionAfter(e);
        log_(LogLevel::Warning,
             std::string("alerts: the stored call cannot be read back: ") + e.what());
    }
    if (!call)
        return {};
    std::vector<Alert> raised = evaluate(*call);
    // Cleared so a later call never reuses this call's lookup.
    avtLookup_.clear();
    return raised;
}

// Throws on a failed statement; evaluate() catches it and skips the rule. The "0" prefix turns an
// empty count into 0.
Recent Watcher::recent(const Rule &rule, const Call &call) {
    Recent r;
    const std::string window = windowCondition(call, rule.withinMin);
    if (rule.burstCalls)
        r.calls =
            std::stoi("0" + database().queryValue("SELECT COUNT(AVT) FROM " + call.table +
                                                      " WHERE EXT=" + std::to_string(call.ext) +
                                                      " AND " + window,
                                                  "0"));
    // The line is compared here: with it in the statement the engine would walk every call of
    // the line instead of the window's few.
    if (rule.burstMinutes)
        for (const auto &row :
             database().queryAll("SELECT CO, DURATION FROM " + call.table + " WHERE " + window))
            if (row.size() == 2 && row[0] == call.line)
                r.lineSec += parseClock(row[1]).value_or(0);
    return r;
}

// Plain conditions come first and need no database, so most calls are turned away before any
// statement. A cost computed here is passed back through cost to the following rules of the same
// call.
bool Watcher::fires(const Rule &rule, const Call &call, std::optional<Money> &cost) {
    if (!matchesPlain(rule, call))
        return false;
    if (rule.needsCost()) {
        if (!cost_) {
            // The flag is set on the first miss, so the message names only the first cost rule
            // that meets a call.
            if (!costMissingLogged_)
                log_(LogLevel::Warning, "alert " + rule.name + ": no pricing here, skipped");
            costMissingLogged_ = true;
            return false;
        }
        if (!cost)
            cost = cost_(database(), call);
        if (!matchesCost(rule, cost))
            return false;
    }
    if (rule.isBurst()) {
        // Burst queries need a plain table name, so a call without a table never fires a burst
        // rule.
        if (call.table.empty() || !isPlainTableName(call.table))
            return false;
        // The \x1f separator keeps the parts apart. A rule "line burst" with only minutes=, on
        // line "01", gives "line burst\x1f\x1f01".
        const std::string key = rule.name + '\x1f' +
                                (rule.burstCalls ? std::to_string(call.ext) : "") + '\x1f' +
                                (rule.burstMinutes ? call.line : "");
        const long long at = stampSeconds(call);
        // With within=60 and a last fire at 1000, a call at 4599 is held back and one at 4600 is
        // evaluated. A call older than the last fire is evaluated again. 60LL keeps the product in
        // long long.
        if (auto last = lastBurst_.find(key); last != lastBurst_.end() && at >= last->second &&
                                              at - last->second < rule.withinMin * 60LL)
            return false;
        if (!matchesBurst(rule, recent(rule, call)))
            return false;
        // Stored only once the burst matched, so a window that did not fire starts no hold.
        lastBurst_[key] = at;
    }
    return true;
}

// Each rule is evaluated on its own: an exception in one is logged and skips only that rule.
std::vector<Alert> Watcher::evaluate(const Call &call, Effects effects) {
    std::vector<Alert> raised;
    std::optional<Money> cost;
    long long avt = call.avt;
    for (const Rule &rule : rules_) {
        try {
            if (!fires(rule, call, cost))
                continue;
        } catch (const std::exception &e) {
            forgetConnectionAfter(e);
            log_(LogLevel::Warning, "alert " + rule.name + " skipped for " + call.date + " " +
                                        call.time + ": " + e.what());
            continue;
        }
        // The alert carries a cost only for cost rules, even when another rule priced the call.
        Alert a{rule.name, rule.level, call, rule.needsCost() ? cost : std::nullopt};
        // The lookup runs at most once per call, for the first rule that fires, and then
        // avtLookup_ is cleared. Its result is kept in avt and given to the later alerts.
        // Effects::None never runs it.
        if (a.call.avt == 0 && !avtLookup_.empty() && effects == Effects::All) {
            try {
                a.call.avt = std::stoll("0" + database().queryValue(avtLookup_, "0"));
            } catch (const std::exception &e) {
                forgetConnectionAfter(e);
                log_(LogLevel::Warning,
                     "alerts: the stored call cannot be found: " + std::string(e.what()));
            }
            avtLookup_.clear();
            avt = a.call.avt;
        }
        if (avt > 0)
            a.call.avt = avt;
        raised.push_back(a);
        if (effects == Effects::None)
            continue;
        // Alarm is logged at error priority and notice at warning.
        log_(rule.level == Level::Alarm ? LogLevel::Error : LogLevel::Warning, describe(a));
        record(a);
        // runCommand has already logged any failure to start, so its result is not checked.
        if (!rule.command.empty())
            runCommand(rule.name, rule.command, rule.timeoutSec, commandEnvironment(a), log_);
    }
    return raised;
}

// When ALERTS is missing, it is created from the installation schema's definition. The cost goes
// in as a plain number or NULL, and SEEN starts at 0. A failure is logged at error level and
// nothing is thrown.
void Watcher::record(const Alert &a) {
    try {
        kvo::Database &db = database();
        if (!db.tableExists("ALERTS"))
            for (const TableDefinition &t : installationTables())
                if (t.name == "ALERTS")
                    db.exec(t.createStatement);
        db.exec("INSERT INTO ALERTS (DAT, TIM, RULE, LVL, TABL, CALLN, DAT_RING, TIM_RING, EXT, "
                "CO, DIAL, DURATION, CD, COST, SEEN)\nVALUES (" +
                sqlLiteral(nowStamp(true)) + ", " + sqlLiteral(nowStamp(false)) + ", " +
                sqlLiteral(a.rule) + ", " + sqlLiteral(levelName(a.level)) + ", " +
                sqlLiteral(a.call.table) + ", " + std::to_string(a.call.avt) + ", " +
                sqlLiteral(a.call.date) + ", " + sqlLiteral(a.call.time) + ", " +
                std::to_string(a.call.ext) + ", " + sqlLiteral(a.call.line) + ", " +
                sqlLiteral(a.call.number) + ", " + sqlLiteral(clockText(a.call.durationSec)) +
                ", " + sqlLiteral(a.call.cd) + ", " + (a.cost ? a.cost->toPlainString() : "NULL") +
                ", 0)");
    } catch (const std::exception &e) {
        forgetConnectionAfter(e);
        log_(LogLevel::Error, "alert " + a.rule + " not kept in the alerts table: " + e.what());
    }
}

} // namespace kvo::alerts
