// kvo-alerts DIR --check: what the call-watch rules of DIR/Filters/Alerts.ini would have raised
// over the calls already stored, so rules can be tuned before they are enabled. Nothing is
// written, logged or run: the check evaluates each call of the active call table in the order
// it was stored, exactly as the storing processes do.
#include "arguments.h" // tools/cli
#include "output.h"

#include "alert_pricing.h" // alerts
#include "rules.h"
#include "watcher.h"

#include "database.h" // common
#include "ini_file.h"
#include "schema.h"
#include "text_util.h"

#include <cstdio>
#include <map>

namespace cli = kvo::cli;
using namespace kvo::alerts;

namespace {

// The text runTool prints for --help; its columns and exit statuses are the ones check produces
// below.
const char *const kUsage =
    "usage: kvo-alerts DIR --check [--from D] [--to D] [--rule NAME] [--format F]\n"
    "\n"
    "Reads the alert rules of DIR/Filters/Alerts.ini, names each rule it refuses and why, and\n"
    "prints the alerts the rules would have raised on the calls of the active call table (the\n"
    "calls of the period given, by the call's date), oldest first; nothing is written, logged or\n"
    "run. Then, in the text form, the number of alerts of each rule.\n"
    "\n"
    "  --check        evaluate the rules (the only action)\n"
    "  --from, --to   the calls' period (dd.mm.yyyy or yyyy-mm-dd, both days included)\n"
    "  --rule NAME    only this rule\n"
    "  --format F     text (fields separated by \"|\"), csv or json\n"
    "\n"
    "Columns: rule,level,date,time,extension,line,number,duration,cost,call.\n"
    "\n"
    "Exit status: 0 done, 1 a rule is refused or the database failed, 2 wrong arguments,\n"
    "4 no alert would have been raised.\n";

const cli::Tool kTool{"kvo-alerts", kUsage};
// --from, --to, --rule and --format each take a value and --check is the only bare flag, so any
// other option makes the Arguments constructor throw ArgumentError before check runs.
const cli::KnownOptions kOptions{{"--from", "--to", "--rule", "--format"}, {"--check"}};

int check(const cli::Arguments &a) {
    const auto &p = a.positional();
    if (p.empty())
        throw cli::ArgumentError("the program directory DIR is missing");
    if (p.size() > 1)
        throw cli::ArgumentError("unexpected argument: " + p[1]);
    if (!a.has("--check"))
        throw cli::ArgumentError("nothing to do: --check");
    const cli::Format format = cli::formatOption(a);
    const cli::Period period = cli::periodOptions(a);
    // The slash is appended so that dir + "Kvo_main.ini" and the paths built from dir name files
    // inside DIR.
    std::string dir = p[0];
    if (dir.back() != '/')
        dir += '/';

    RuleSet set = loadRules(dir);
    if (!set.found)
        throw cli::Failure(cli::Failed, rulesPath(dir) + ": no such file");
    // A refused rule is only reported and the check goes on with the rules that loaded; the count
    // taken on the next line still turns the exit status into Failed at the end, even when alerts
    // were printed.
    for (const std::string &e : set.errors)
        cli::warn(kTool, "rule refused: " + e);
    const int refused = static_cast<int>(set.errors.size());
    if (a.has("--rule")) {
        // Keeps only the rules whose name equals --rule exactly; when none does, the list is empty
        // and the tool ends with status 1.
        std::erase_if(set.rules, [&](const Rule &r) { return r.name != a.value("--rule"); });
        if (set.rules.empty())
            throw cli::Failure(cli::Failed, "no valid rule named " + a.value("--rule"));
    }
    // The table is [Main] Active, "DIAL" when absent, with control characters trimmed and letters
    // uppercased, so "dial\r" becomes "DIAL".
    const std::string table = kvo::upperAscii(
        kvo::trimControls(kvo::IniFile(dir + "Kvo_main.ini").readString("Main", "Active", "DIAL")));
    std::vector<std::string> problems;
    // Every message the watcher logs is kept in problems as well as printed, and any one of them
    // makes the exit status Failed.
    Watcher watcher(dir, std::move(set), [&](LogLevel, const std::string &text) {
        problems.push_back(text);
        cli::warn(kTool, text);
    });
    kvo::Database &db = watcher.database();
    // The name is checked as a plain call table name before it is pasted into the SQL text built
    // below.
    if (!kvo::isCallTableName(table) || !kvo::isPlainTableName(table) || !db.tableExists(table))
        throw cli::Failure(cli::Failed,
                           "the active table " + table + " of Kvo_main.ini is not a call table");
    // Notices from priceWhenNeeded go to stderr but, unlike the watcher's, do not change the
    // status.
    priceWhenNeeded(watcher, dir, [](LogLevel, const std::string &t) { cli::warn(kTool, t); });

    std::string sql = "SELECT AVT, DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD FROM " + table;
    std::string where;
    // Dates are compared as ISO text. For example, --from 01.02.2024 alone gives " WHERE DAT_RING
    // >= " plus the literal of "2024-02-01", and --to adds " AND DAT_RING <= ...".
    if (period.from)
        where += " WHERE DAT_RING >= " + kvo::sqlLiteral(period.from->iso());
    if (period.to)
        where += (where.empty() ? " WHERE" : " AND") + std::string(" DAT_RING <= ") +
                 kvo::sqlLiteral(period.to->iso());
    // AVT order is the order the calls were stored in, which is the order the watcher sees them in
    // during the check.
    sql += where + " ORDER BY AVT";

    cli::TableWriter out(format, {"rule", "level", "date", "time", "extension", "line", "number",
                                  "duration", "cost", "call"});
    std::map<std::string, int> perRule;
    auto cursor = db.query(sql);
    while (cursor->next()) {
        Call c;
        c.table = table;
        c.avt = cursor->integer(0);
        c.date = cursor->rawText(1);
        c.time = cursor->rawText(2);
        c.ext = static_cast<int>(cursor->integer(3));
        c.line = cursor->rawText(4);
        c.number = cursor->rawText(5);
        // An unreadable duration counts as 0 seconds for the rules.
        c.durationSec = parseClock(cursor->rawText(6)).value_or(0);
        c.cd = cursor->rawText(7);
        // Effects::None evaluates the call without acting on an alert, so nothing is written,
        // logged or run.
        for (const Alert &alert : watcher.evaluate(c, Watcher::Effects::None)) {
            ++perRule[alert.rule];
            // The text form shows the duration as stored and an empty cost; csv and json give the
            // duration in seconds and null for a missing cost.
            const bool text = format == cli::Format::Text;
            out.row({cli::Value::str(alert.rule), cli::Value::str(levelName(alert.level)),
                     cli::Value::str(c.date), cli::Value::str(c.time),
                     cli::Value::num(std::to_string(c.ext)), cli::Value::str(c.line),
                     cli::Value::str(c.number),
                     text ? cli::Value::str(cursor->text(6))
                          : cli::Value::num(std::to_string(c.durationSec)),
                     alert.cost ? cli::Value::num(alert.cost->toPlainString(2))
                                : (text ? cli::Value::str("") : cli::Value::null()),
                     cli::Value::num(std::to_string(c.avt))});
        }
    }
    // The loop follows the order of watcher.rules(), and operator[] yields 0 for a rule that
    // raised nothing, so every rule gets a line, for example "night: 0".
    for (const Rule &r : watcher.rules())
        out.textLine(r.name + ": " + std::to_string(perRule[r.name]));
    // A refused rule or a logged problem outranks both results, so it gives 1 even when rows were
    // written; otherwise 4 is returned only when no row was written.
    if (refused > 0 || !problems.empty())
        return cli::Failed;
    return out.rows() == 0 ? cli::NothingFound : cli::Done;
}

} // namespace

int main(int argc, char **argv) {
    return cli::runTool(kTool, argc, argv, kOptions, check);
}
