// kvo-bill: prices a subscriber's calls of the active call table, as the tariffication window
// does, and prints the bill. Runs without a display (month-end runs from cron).
#include <QLocale>
#include <QString>

#include <algorithm>
#include <cstdio>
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
#include "subscriber_bill.h"

#include "arguments.h"
#include "offices.h"
#include "output.h"

using namespace kvo::admin;
namespace cli = kvo::cli;

namespace {

// --office / --all-offices, taken from the command line before the options are read.
cli::OfficeOptions officeChoice;
// Filled by runOfficeTool in main; run hands it to runPerOffice to run the tool again once for
// each office.
std::vector<std::string> argsWithoutOffices;

const cli::Tool kTool{
    "kvo-bill",
    "usage: kvo-bill [OPTIONS] DIR --ext N\n"
    "       kvo-bill [OPTIONS] DIR --all\n"
    "       kvo-bill [OPTIONS] DIR --department NAME\n"
    "Prices the calls of internal subscriber N (or of every subscriber of the directory, one\n"
    "after another) in the active call table of the program directory DIR, with the tariff\n"
    "zones and settings ([Tarifikator] Mkod, DelayYes, DelaySec of Kvo_main.ini) the\n"
    "tariffication window uses.\n"
    "\n"
    "  --department NAME    every subscriber whose \"Отдел (служба)\" is NAME, as with --all,\n"
    "                       closed by \"Итого по отделу: X\"\n"
    "  --from D, --to D     the period, both days included (dd.mm.yyyy or yyyy-mm-dd); either\n"
    "                       alone leaves the other end open\n"
    "  --format F           text (default), csv or json\n"
    "  --totals             csv/json: one row per subscriber instead of one per call\n"
    "  --split              a call that crosses the start or end of a time-of-day price is\n"
    "                       priced in parts (by default the price at its start holds;\n"
    "                       Split=1 in [Tarifikator] of Kvo_main.ini does the same)\n"
    "  --store              also writes each billed call's cost and zone into its row of the\n"
    "                       call table (COST, ZONE; a call that cannot be priced gets NULL),\n"
    "                       a transaction per 500 calls; the text bill ends with\n"
    "                       \"Сохранено стоимостей: N\"\n"
    "  --office NAME        one office of a PostgreSQL server that keeps several\n"
    "  --office A,B, --all-offices\n"
    "                       every office's bill (--all-offices: [Database] offices= of DIR),\n"
    "                       each row with its office: a first column office in csv/json, a\n"
    "                       heading \"== office A ==\" before each office's bill in text\n"
    "  --help, --version\n"
    "\n"
    "Text (UTF-8): one line per call, newest first,\n"
    "  CO|Дата|Время|Номер|Продолжит.|Стоимость|Зона|Информация\n"
    "then \"Количество записей: N\" and \"Итого: X\"; with --all each subscriber's block opens\n"
    "with \"Абонент: N - name\" and a grand total (the sum of the totals shown) ends the bill.\n"
    "Amounts are in rubles whatever the locale. \"|\", \"\\\" and line breaks inside a field are\n"
    "written \\|, \\\\, \\n and \\r.\n"
    "CSV/JSON columns: extension,name,line,date,time,number,duration,cost,zone,info; with\n"
    "--totals: extension,name,calls,total.\n"
    "\n"
    "Exit status: 0 done, 1 a statement failed, 2 wrong arguments, 3 a line of a call is missing\n"
    "from the external lines directory (each such subscriber named on stderr; the others are\n"
    "billed), 4 no records.\n"};

struct Subscriber {
    QString ext, name;
};

// QString::toStdString encodes the text as UTF-8.
std::string utf8(const QString &s) {
    return s.toStdString();
}

// A bill is in rubles, the installation's currency, whatever the shell's locale says.
const QLocale &rubles() {
    // A function-local static is built once, on the first call, and shared by every bill and
    // total.
    static const QLocale locale(QLocale::Russian, QLocale::Russia);
    return locale;
}

// The statement's parts are joined with spaces into one SQL text. Column 0 is taken as the
// extension and column 1 as the name. A DbError becomes a Failure with status 1 that quotes the
// statement.
std::vector<Subscriber> subscriberList(kvo::Database &db) {
    const QString statement = pricing::subscriberListStatement().join(QLatin1Char(' '));
    std::vector<Subscriber> list;
    try {
        auto c = db.query(statement.toStdString());
        while (c->next())
            list.push_back(
                {QString::fromStdString(c->text(0)), QString::fromStdString(c->text(1))});
    } catch (const kvo::DbError &e) {
        throw cli::Failure(cli::Failed,
                           std::string(e.what()) + " (statement: " + utf8(statement) + ")");
    }
    return list;
}

// One TableWriter serves every subscriber in turn, and grand_ adds up each subscriber's rounded
// total, so the total over several subscribers is the sum of the totals shown.
class BillPrinter {
public:
    // grandLabel: the line that closes a bill of several subscribers.
    BillPrinter(cli::Format format, bool all, bool totals, std::string grandLabel)
        : all_(all), totals_(totals), grandLabel_(std::move(grandLabel)),
          out_(format,
               totals ? std::vector<std::string>{"extension", "name", "calls", "total"}
                      : std::vector<std::string>{"extension", "name", "line", "date", "time",
                                                 "number", "duration", "cost", "zone", "info"}) {}

    void print(const Subscriber &s, const SubscriberBill &b) {
        // The total as shown is what the grand total adds up.
        const kvo::Money shown = b.total.rounded(2, kvo::Rounding::HalfEven);
        if (all_)
            out_.textLine("Абонент: " + cli::textField(utf8(s.ext)) + " - " +
                          cli::textField(utf8(s.name)));
        // Per-call rows are always written in text; in csv and json they are left out when
        // --totals asks for a single row per subscriber instead.
        if (out_.format() == cli::Format::Text || !totals_)
            for (const CallRow &r : b.rows)
                out_.row(out_.format() == cli::Format::Text ? textCells(r) : callValues(s, r));
        out_.textLine("Количество записей: " + std::to_string(b.rows.size()));
        out_.textLine("Итого: " + utf8(formatCurrency(shown, 2, rubles())));
        if (totals_ && out_.format() != cli::Format::Text)
            out_.row({cli::Value::str(utf8(s.ext)), cli::Value::str(utf8(s.name)),
                      cli::Value::num(std::to_string(b.rows.size())),
                      cli::Value::num(shown.toPlainString(2))});
        grand_ += shown;
    }

    // Only a bill for several subscribers (--all or --department) ends with a total line, labelled
    // by grandLabel_.
    void finish() {
        if (all_)
            out_.textLine(grandLabel_ + ": " + utf8(formatCurrency(grand_, 2, rubles())));
    }

    void note(const std::string &line) { out_.textLine(line); }

private:
    static std::vector<cli::Value> textCells(const CallRow &r) {
        std::vector<cli::Value> v;
        for (const QString &c : listCells(r))
            v.push_back(cli::Value::str(utf8(c)));
        return v;
    }
    // Each missing value becomes null rather than an empty string: no dial (kNoDial), a duration
    // with no seconds, a cost that was not priced or cannot be priced, an empty zone, and info
    // that is empty or kNoDial. The date is rewritten in ISO form.
    static std::vector<cli::Value> callValues(const Subscriber &s, const CallRow &r) {
        auto text = [](const QString &q) { return cli::Value::str(utf8(q)); };
        const std::string secs = cli::seconds(utf8(r.duration));
        return {text(s.ext),
                text(s.name),
                text(r.co),
                cli::Value::str(cli::isoDate(utf8(r.date))),
                text(r.time),
                r.dial == kNoDial ? cli::Value::null() : text(r.dial),
                secs.empty() ? cli::Value::null() : cli::Value::num(secs),
                r.priced && !r.notPriceable ? cli::Value::num(r.costValue.toPlainString(2))
                                            : cli::Value::null(),
                r.zone.isEmpty() ? cli::Value::null() : text(r.zone),
                r.info.isEmpty() || r.info == kNoDial ? cli::Value::null() : text(r.info)};
    }

    bool all_, totals_;
    std::string grandLabel_;
    cli::TableWriter out_;
    kvo::Money grand_;
};

// The bill's costs into the calls' rows; the number of calls given a cost. A failed batch ends
// the tool (the earlier ones stay).
int storeCosts(kvo::Database &db, const QString &table, const SubscriberBill &b) {
    // avts[i] is paired with rows[i], so both lists are taken to hold the same calls in the same
    // order.
    std::vector<StoredCost> costs;
    costs.reserve(b.rows.size());
    for (std::size_t i = 0; i < b.rows.size(); ++i)
        costs.push_back(stored_costs::of(b.avts[i], b.rows[i]));
    // The statement is declared outside the try so a failure can quote it, cut to its first 200
    // characters.
    QString statement;
    try {
        stored_costs::store(db, table, costs, &statement);
        // Only the costs that are set are counted; a call that could not be priced is written with
        // a NULL cost but is not counted.
        return static_cast<int>(
            std::count_if(costs.begin(), costs.end(), [](const StoredCost &c) { return c.cost; }));
    } catch (const kvo::DbError &e) {
        throw cli::Failure(cli::Failed, std::string(e.what()) +
                                            " (statement: " + utf8(statement.left(200)) + " ...)");
    }
}

int run(const cli::Arguments &a) {
    if (a.positional().size() != 1)
        throw cli::ArgumentError(a.positional().empty()
                                     ? "the program directory DIR is missing"
                                     : "more than one program directory: " + a.positional()[1]);
    const bool department = a.has("--department");
    const bool all = a.has("--all") || department;
    // Exactly one of the three must be given; --department also sets all, so the bill is printed
    // as a bill of several subscribers.
    if (int(a.has("--all")) + int(department) + int(a.has("--ext")) != 1)
        throw cli::ArgumentError("give one of --ext N, --all or --department NAME");
    const QString departmentName = QString::fromStdString(a.value("--department")).trimmed();
    if (department && departmentName.isEmpty())
        throw cli::ArgumentError("--department: the name is missing");
    const QString ext = QString::fromStdString(a.value("--ext")).trimmed();
    bool number = false;
    // The extension must parse as an integer once trimmed: " 105 " is accepted and "12a" is
    // refused. With --all or --department its value is never checked.
    ext.toLongLong(&number);
    if (!all && !number)
        throw cli::ArgumentError("--ext: not a number: " + a.value("--ext"));
    const cli::Period period = cli::periodOptions(a);
    const cli::Format format = cli::formatOption(a);
    if (a.has("--totals") && format == cli::Format::Text)
        throw cli::ArgumentError("--totals is for --format csv or json");
    // The period goes to the pricing code as dd.mm.yyyy text; an open end is passed as an empty
    // QString.
    const QString from = period.from ? QString::fromStdString(period.from->dotted()) : QString();
    const QString to = period.to ? QString::fromStdString(period.to->dotted()) : QString();

    // Dates and amounts in the pricing code read the default locale: the Russian one, always.
    QLocale::setDefault(rubles());
    Installation in(QString::fromStdString(a.positional()[0]));
    // When several offices are asked for, the tool runs once per office and returns that status,
    // and nothing below executes in this run.
    if (officeChoice.companyWide()) {
        const std::vector<std::string> names =
            cli::officesToRun(officeChoice, in.companyOffices(), utf8(in.mainIniFile()));
        return cli::runPerOffice(argsWithoutOffices, names, format);
    }
    // The office is chosen before in.database() is called on the next lines, so they read that
    // office's data.
    if (!officeChoice.single().empty())
        in.useOffice(officeChoice.single());
    kvo::Database &db = in.database();
    const QString table = in.activeTable();
    const TarifSettings settings = in.tarif();
    // Newlines in the statement are replaced by spaces so that each look-up warning stays on one
    // stderr line.
    DatabaseLookups lookups(db, [](const QString &message, const QString &statement) {
        cli::warn(kTool, utf8(message) + " (statement: " +
                             utf8(QString(statement).replace(QLatin1Char('\n'), QLatin1Char(' '))) +
                             ")");
    });
    lookups.keepRunAnswers();

    // The rating rules, read once for every subscriber's bill.
    RatingBook book;
    try {
        book = loadRatingBook(db);
    } catch (const std::runtime_error &e) {
        throw cli::Failure(cli::Failed, e.what());
    }
    // --split, or Split=1 in [Tarifikator] as the window reads it.
    const rating::Options options{a.has("--split") ||
                                  readRatingOptions(in.settings()).splitAtBoundaries};

    std::vector<Subscriber> subscribers = subscriberList(db);
    // The department name must equal the subscriber's trimmed name exactly, including letter case.
    if (department) {
        // A department is the subscribers that share its name.
        std::erase_if(subscribers,
                      [&](const Subscriber &s) { return s.name.trimmed() != departmentName; });
    } else if (!all) {
        // If several entries share the extension, the last one gives the name. An extension not in
        // the list is still billed, only with an empty name.
        QString name;
        for (const Subscriber &s : subscribers)
            if (s.ext == ext)
                name = s.name;
        subscribers = {{ext, name}};
    }

    BillPrinter printer(format, all, a.has("--totals"),
                        department ? "Итого по отделу" : "Итого по всем абонентам");
    const bool store = a.has("--store");
    int billed = 0, refused = 0, stored = 0;
    for (const Subscriber &s : subscribers) {
        const SubscriberBill b =
            billSubscriber(db, lookups, table, s.ext, from, to, settings, &book, options);
        // A failed look-up ends the run with status 1 at once, even when the bills of earlier
        // subscribers have already been printed.
        if (b.status == SubscriberBill::Status::Failed)
            return cli::Failed; // the look-up has said what failed
        // A subscriber whose call uses a line missing from the directory is named on stderr and
        // skipped, and the rest are still billed; the count later gives status 3.
        if (b.status == SubscriberBill::Status::LineMissing) {
            cli::warn(kTool, utf8(s.ext) + ": " + utf8(missingLineNotice(b.missingLine)));
            ++refused;
            continue;
        }
        // A subscriber with no calls in the period prints nothing and does not count as billed.
        if (b.rows.empty())
            continue;
        printer.print(s, b);
        if (b.notPriced > 0)
            cli::warn(kTool, utf8(s.ext) + ": " + utf8(notPricedNotice(b.notPriced)));
        ++billed;
        // Costs are stored after the bill is printed; a failed batch throws, which ends the run
        // with earlier batches kept.
        if (store)
            stored += storeCosts(db, table, b);
    }
    if (billed > 0)
        printer.finish();
    if (store && billed > 0)
        printer.note("Сохранено стоимостей: " + std::to_string(stored));
    // A missing line outranks an empty result, so if every subscriber was refused for a missing
    // line the status is 3, not 4.
    if (refused > 0)
        return cli::MissingReference;
    if (billed == 0) {
        cli::warn(kTool, "Не найдено ни одной записи!");
        return cli::NothingFound;
    }
    return cli::Done;
}

} // namespace

int main(int argc, char **argv) {
    // A MoneyOverflow raised while pricing is turned into a Failure, so it ends the tool with
    // status 1 and a single stderr line.
    return cli::runOfficeTool(kTool, argc, argv,
                              {{"--ext", "--from", "--to", "--format", "--department"},
                               {"--all", "--totals", "--split", "--store"}},
                              officeChoice, argsWithoutOffices, [](const cli::Arguments &a) {
                                  try {
                                      return run(a);
                                  } catch (const kvo::MoneyOverflow &e) {
                                      throw cli::Failure(cli::Failed, e.what());
                                  }
                              });
}
