// kvo-rate: prices the calls of a period again (after a change of tariffs), reports per
// subscriber what changes against the costs stored in the calls' rows, then writes the changes.
// Runs without a display.
#include <QLocale>
#include <QString>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Core (no Qt)
#include "database.h"

// Pricing (Qt Core)
#include "database_lookups.h"
#include "installation.h"
#include "money_format.h"
#include "pricing.h"
#include "stored_costs.h"

#include "arguments.h"
#include "offices.h"
#include "output.h"

using namespace kvo::admin;
namespace cli = kvo::cli;

namespace {

// --office / --all-offices, taken from the command line before the options are read.
cli::OfficeOptions officeChoice;
// The command line with the office options taken out, given to runOfficeTool in main together with
// officeChoice; when several offices are chosen, run hands it to runPerOffice with the office
// names.
std::vector<std::string> argsWithoutOffices;

// Name and help text passed to runOfficeTool, and the tool that cli::warn names on each warning.
const cli::Tool kTool{
    "kvo-rate",
    "usage: kvo-rate [OPTIONS] DIR --from D --to D\n"
    "Prices the calls of the period (both days included; dd.mm.yyyy or yyyy-mm-dd) in the\n"
    "active call table of the program directory DIR again, with the tariff zones, rating rules\n"
    "and [Tarifikator] settings kvo-bill uses, compares each call's cost and zone with those\n"
    "stored in its row (COST, ZONE; see kvo-bill --store), prints what changes per subscriber,\n"
    "then writes the changed calls, a transaction per 500 calls.\n"
    "\n"
    "  --dry-run            print what would change; write nothing\n"
    "  --split              a call that crosses the start or end of a time-of-day price is\n"
    "                       priced in parts, as with kvo-bill --split (and Split=1 in\n"
    "                       [Tarifikator])\n"
    "  --format F           text (default), csv or json\n"
    "  --office NAME        one office of a PostgreSQL server that keeps several\n"
    "  --office A,B, --all-offices\n"
    "                       each office in turn (--all-offices: [Database] offices= of DIR),\n"
    "                       a heading \"== office A ==\" before each office's report in text,\n"
    "                       a first column office in csv/json\n"
    "  --help, --version\n"
    "\n"
    "Text (UTF-8): a line per subscriber with a changed call,\n"
    "  Абонент|Звонков|Изменено|Было|Стало|Разница\n"
    "then \"Изменено звонков: N из M\", \"Итого было: X\", \"Итого стало: Y\", \"Разница: Z\" and\n"
    "\"Записано: N\" (with --dry-run \"Ничего не записано (--dry-run)\"). Amounts are the sums\n"
    "of the calls' costs (a call without a stored cost counts 0), in rubles whatever the locale.\n"
    "CSV/JSON columns: extension,name,calls,changed,old_total,new_total,difference (amounts to\n"
    "four decimals, exactly as stored).\n"
    "\n"
    "Exit status: 0 done, 1 a statement failed, 2 wrong arguments, 3 a line of a call is missing\n"
    "from the external lines directory (each such subscriber named on stderr and left as it is;\n"
    "the others are re-rated), 4 no calls in the period.\n"};

std::string utf8(const QString &s) {
    return s.toStdString();
}

// Built once, on the first call, and shared by every amount printed, so amounts read in rubles
// whatever the system locale.
const QLocale &rubles() {
    static const QLocale locale(QLocale::Russian, QLocale::Russia);
    return locale;
}

// Rounds to two decimals for display only; the CSV and JSON rows use toPlainString instead.
std::string shown(kvo::Money m) {
    return utf8(formatCurrency(m, 2, rubles()));
}

// A difference with its sign, so a rise and a fall read apart.
std::string signedShown(kvo::Money m) {
    // A "+" goes only before a positive amount that stays non-zero at two decimals. With half-even
    // rounding, 0.005 becomes 0.00 and gets no sign, while 0.015 becomes 0.02 and reads "+0,02".
    // Negative amounts get no prefix here.
    return (m.isNegative() || m.rounded(2, kvo::Rounding::HalfEven).isZero() ? "" : "+") + shown(m);
}

// Maps an extension (column 0 of the subscriber list) to its name (column 1); when an extension
// appears twice, the later row wins. A database error ends the run with exit 1 and the joined
// statement.
std::map<QString, QString> subscriberNames(kvo::Database &db) {
    const QString statement = pricing::subscriberListStatement().join(QLatin1Char(' '));
    std::map<QString, QString> names;
    try {
        auto c = db.query(statement.toStdString());
        while (c->next())
            names[QString::fromStdString(c->text(0))] = QString::fromStdString(c->text(1));
    } catch (const kvo::DbError &e) {
        throw cli::Failure(cli::Failed,
                           std::string(e.what()) + " (statement: " + utf8(statement) + ")");
    }
    return names;
}

// Needs exactly one positional argument. When there are more, the error names the second.
int run(const cli::Arguments &a) {
    if (a.positional().size() != 1)
        throw cli::ArgumentError(a.positional().empty()
                                     ? "the program directory DIR is missing"
                                     : "more than one program directory: " + a.positional()[1]);
    const cli::Period period = cli::periodOptions(a);
    // Never the whole table by accident: calls older than every dated price would take today's.
    if (!period.from || !period.to)
        throw cli::ArgumentError("give the period: --from D --to D");
    // The dates are passed on in the dotted form whichever input form was given.
    const cli::Format format = cli::formatOption(a);
    const bool dryRun = a.has("--dry-run");
    const QString from = QString::fromStdString(period.from->dotted());
    const QString to = QString::fromStdString(period.to->dotted());

    // Makes the same Russian locale the process-wide Qt default, so code that formats with the
    // default locale agrees with shown().
    QLocale::setDefault(rubles());
    Installation in(QString::fromStdString(a.positional()[0]));
    // With several offices, the whole run is handed to runPerOffice and its status returned;
    // nothing below runs in this process.
    if (officeChoice.companyWide()) {
        const std::vector<std::string> names =
            cli::officesToRun(officeChoice, in.companyOffices(), utf8(in.mainIniFile()));
        return cli::runPerOffice(argsWithoutOffices, names, format);
    }
    // The office is chosen before the database and active table are taken from the installation.
    if (!officeChoice.single().empty())
        in.useOffice(officeChoice.single());
    kvo::Database &db = in.database();
    const QString table = in.activeTable();
    // Newlines in a failed statement become spaces, so each look-up warning stays on one line of
    // stderr.
    DatabaseLookups lookups(db, [](const QString &message, const QString &statement) {
        cli::warn(kTool, utf8(message) + " (statement: " +
                             utf8(QString(statement).replace(QLatin1Char('\n'), QLatin1Char(' '))) +
                             ")");
    });
    RatingBook book;
    // A rating book that cannot be loaded ends the run with exit 1 and its message.
    try {
        book = loadRatingBook(db);
    } catch (const std::runtime_error &e) {
        throw cli::Failure(cli::Failed, e.what());
    }

    // --split, or Split=1 in [Tarifikator], as kvo-bill and the window read it.
    const rating::Options options{a.has("--split") ||
                                  readRatingOptions(in.settings()).splitAtBoundaries};
    const Rerating r = rerate(db, lookups, table, from, to, in.tarif(), &book, options);
    if (r.status == Rerating::Status::Failed)
        return cli::Failed; // the look-up has said what failed
    // An empty period gives exit 4 with a warning, before any names are fetched or anything is
    // written.
    if (r.calls == 0) {
        cli::warn(kTool, "Не найдено ни одной записи!");
        return cli::NothingFound;
    }

    const std::map<QString, QString> names = subscriberNames(db);
    // An extension missing from the subscriber list gets an empty name, which the text row then
    // leaves off.
    auto nameOf = [&names](const QString &ext) {
        const auto it = names.find(ext);
        return it == names.end() ? QString() : it->second;
    };
    cli::TableWriter out(
        format, {"extension", "name", "calls", "changed", "old_total", "new_total", "difference"});
    out.textLine("Абонент|Звонков|Изменено|Было|Стало|Разница");
    kvo::Money oldTotal, newTotal;
    int refused = 0;
    // The totals add up every subscriber, including those refused for a missing line and those
    // with nothing changed, so the summary covers all calls of the period.
    for (const RerateSubscriber &s : r.subscribers) {
        oldTotal += s.oldTotal;
        newTotal += s.newTotal;
        // A subscriber whose line is missing gets a warning and no row, and is counted toward exit
        // 3. Its changes are still in r.changes as far as this loop can see.
        if (!s.missingLine.isEmpty()) {
            cli::warn(kTool, utf8(s.ext) + ": " + utf8(missingLineNotice(s.missingLine)));
            ++refused;
            continue;
        }
        // Calls that could not be priced only bring a warning; the subscriber's changed calls are
        // still reported.
        if (s.notPriced > 0)
            cli::warn(kTool, utf8(s.ext) + ": " + utf8(notPricedNotice(s.notPriced)));
        if (s.changed == 0)
            continue;
        const std::string calls = std::to_string(s.calls), changed = std::to_string(s.changed);
        // Text joins extension and name, as "101 - Name", and shows rounded rubles. CSV and JSON
        // keep them in separate columns, with amounts as plain numbers.
        if (format == cli::Format::Text) {
            const QString name = nameOf(s.ext);
            out.row({cli::Value::str(utf8(s.ext) + (name.isEmpty() ? "" : " - " + utf8(name))),
                     cli::Value::str(calls), cli::Value::str(changed),
                     cli::Value::str(shown(s.oldTotal)), cli::Value::str(shown(s.newTotal)),
                     cli::Value::str(signedShown(s.difference()))});
        } else {
            out.row({cli::Value::str(utf8(s.ext)), cli::Value::str(utf8(nameOf(s.ext))),
                     cli::Value::num(calls), cli::Value::num(changed),
                     cli::Value::num(s.oldTotal.toPlainString()),
                     cli::Value::num(s.newTotal.toPlainString()),
                     cli::Value::num(s.difference().toPlainString())});
        }
    }
    out.textLine("Изменено звонков: " + std::to_string(r.changedCalls()) + " из " +
                 std::to_string(r.calls));
    out.textLine("Итого было: " + shown(oldTotal));
    out.textLine("Итого стало: " + shown(newTotal));
    out.textLine("Разница: " + signedShown(newTotal - oldTotal));
    // The report is flushed before the store, so it has already been printed if a failed statement
    // ends the run with an exception.
    std::fflush(stdout);

    if (dryRun) {
        out.textLine("Ничего не записано (--dry-run)");
    } else {
        QString statement;
        int written = 0;
        try {
            // store fills statement with the statement it is running, so a failure can quote its
            // first 200 characters.
            written = stored_costs::store(db, table, r.changes, &statement);
        } catch (const kvo::DbError &e) {
            throw cli::Failure(cli::Failed, std::string(e.what()) + " (statement: " +
                                                utf8(statement.left(200)) + " ...)");
        }
        out.textLine("Записано: " + std::to_string(written));
    }
    // Exit 3 when any subscriber was refused, even though the other changes were written.
    return refused > 0 ? cli::MissingReference : cli::Done;
}

} // namespace

// --from, --to and --format take values; --dry-run and --split are flags. A money overflow
// anywhere in run becomes exit 1 with its message.
int main(int argc, char **argv) {
    return cli::runOfficeTool(kTool, argc, argv,
                              {{"--from", "--to", "--format"}, {"--dry-run", "--split"}},
                              officeChoice, argsWithoutOffices, [](const cli::Arguments &a) {
                                  try {
                                      return run(a);
                                  } catch (const kvo::MoneyOverflow &e) {
                                      throw cli::Failure(cli::Failed, e.what());
                                  }
                              });
}
