// kvo-report DIR COMMAND [OPTIONS]: the administrator program's searches and reports without a
// window, for servers and cron. Each command runs the same statement builders as its window and
// prints UTF-8. Commands live in one table: a new one is a function and a row.
#include "report_export.h"    // admin/reports
#include "search_statement.h" // admin/search
#include "stat_statement.h"

#include "subscriber_bill.h" // admin/tariffication

#include "carrier_rules.h" // admin/directories/logic
#include "line_rules.h"
#include "phone_book_rules.h"
#include "subscriber_rules.h"
#include "tariff_rules.h"

#include "program_state.h" // admin/common
#include "routines.h"

#include "database.h" // common
#include "paths.h"
#include "russian_text.h"
#include "schema.h"
#include "text_util.h"

#include <QDate>
#include <QDir>
#include <QLocale>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <stdexcept>

namespace {

using namespace kvo::admin;

// A wrong argument: the message goes to stderr with the usage status.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void print(const QString &line) {
    const QByteArray b = line.toUtf8();
    std::fwrite(b.constData(), 1, static_cast<std::size_t>(b.size()), stdout);
    std::fputc('\n', stdout);
}

// The options after the command: "--name value" pairs and bare flags.
class Options {
public:
    Options(const QStringList &args, const QStringList &withValue, const QStringList &flags) {
        for (int i = 0; i < args.size(); ++i) {
            const QString &a = args.at(i);
            if (flags.contains(a)) {
                values_.insert(a, QString());
            } else if (withValue.contains(a)) {
                if (i + 1 >= args.size())
                    throw UsageError(a.toStdString() + " needs a value");
                values_.insert(a, args.at(++i));
            } else {
                throw UsageError("unknown argument: " + a.toStdString());
            }
        }
    }
    bool has(const char *name) const { return values_.contains(QLatin1String(name)); }
    QString value(const char *name) const { return values_.value(QLatin1String(name)); }

private:
    QHash<QString, QString> values_;
};

// The program directory's database and its active call table, checked as the window checks it.
struct Installation {
    std::unique_ptr<kvo::Database> db;
    QString table;
};

Installation openInstallation(const QString &dir) {
    ProgramState &p = program();
    p.programDir = QDir(dir).absolutePath() + QLatin1Char('/');
    p.baseDir = p.programDir + QStringLiteral("Base/");
    loadActiveTable();
    Installation in;
    in.db = std::make_unique<kvo::Database>(p.baseDir.toStdString());
    kvo::installRussianTextRules(*in.db); // the administrator's text rules
    const std::string name = p.activeTable.toStdString();
    if (!kvo::isPlainTableName(name) || !kvo::isCallTableName(name) || !in.db->tableExists(name))
        throw std::runtime_error("the active table is not a call table: " + name);
    in.table = QString::fromStdString(kvo::upperAscii(name));
    return in;
}

// dd.mm.yyyy as the date boxes hold it; yyyy-mm-dd is taken too.
QString dateOption(const Options &o, const char *name) {
    const QString v = o.value(name);
    QDate d = QDate::fromString(v, QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid() && !readDate(v, d))
        throw UsageError(std::string(name) + ": not a date: " + v.toStdString());
    return dayText(d);
}

QString timeOption(const Options &o, const char *name, bool withSeconds) {
    const QString v = o.value(name);
    QTime t;
    const int colons = static_cast<int>(v.count(QLatin1Char(':')));
    if (colons != (withSeconds ? 2 : 1) || !readTime(v, t))
        throw UsageError(std::string(name) + ": not a time (" +
                         (withSeconds ? "hh:mm:ss" : "hh:mm") + "): " + v.toStdString());
    return t.toString(withSeconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
}

// --- spreadsheet reports ---------------------------------------------------------------------

// The export window's report of a statement's rows, heads and trailers from Kvo_xls.so of the
// program directory (else of the tool's own). An empty result writes no file.
// Kvo_xls.so of the program directory, else the tool's own; it stays loaded while the report
// is written. Throws when neither has the kind's function.
struct HeadLibrary {
    std::unique_ptr<report::XlsLibrary> library;
    report::LineFunction function = nullptr;
};

HeadLibrary headLibrary(const report::KindLayout &k) {
    HeadLibrary h;
    h.library = std::make_unique<report::XlsLibrary>(program().programDir);
    if (!h.library->loaded())
        h.library = std::make_unique<report::XlsLibrary>(QString::fromStdString(kvo::programDir()));
    h.function = h.library->function(k.function);
    if (!h.function)
        throw std::runtime_error(std::string("Kvo_xls.so not found or without ") + k.function);
    return h;
}

int writeHtml(kvo::Database &db, report::Kind kind, const QString &statement, const QString &file) {
    const report::KindLayout &k = report::layoutOf(kind);
    const HeadLibrary h = headLibrary(k);
    if (report::countRows(db, statement) == 0) {
        print(QStringLiteral("0 rows")); // as the window: nothing to export, no file
        return 0;
    }
    report::CursorRows rows(db, statement, k);
    const report::WriteResult r = report::writeReport(file, k, h.function, rows);
    if (!r.ok)
        throw std::runtime_error("cannot write " + file.toStdString() + ": " +
                                 r.error.toStdString());
    print(QStringLiteral("%1 rows").arg(r.rows));
    return 0;
}

const char *const kListHelp =
    "usage: kvo-report DIR zones|lines|subscribers|book|carriers|journal --html FILE\n"
    "       kvo-report DIR zones --carrier N --html FILE\n"
    "\n"
    "Writes the list of a directory window (tariff zones, external lines, internal subscribers,\n"
    "phone book, carriers) or of the error journal as the spreadsheet report the export window\n"
    "writes: Windows-1251 HTML that LibreOffice Calc opens as a sheet. Prints the number of rows.\n"
    "\n"
    "  --html FILE         the report file (replaced only when complete)\n"
    "  --carrier N         zones: only the zones of carrier N\n"
    "\n"
    "Exit status 0 on success, 1 when the database, Kvo_xls.so, a statement or the file fails, 2\n"
    "on a wrong argument.\n";

std::function<int(const QString &, const QStringList &)> listReport(report::Kind kind) {
    return [kind](const QString &dir, const QStringList &args) {
        const Options o(args, {"--html", "--carrier"}, {});
        if (!o.has("--html"))
            throw UsageError("--html FILE is needed");
        if (o.has("--carrier") && kind != report::Kind::TariffZones)
            throw UsageError("--carrier is for zones only");
        QStringList statement;
        switch (kind) {
        case report::Kind::TariffZones:
            statement = tariffs::listStatement(tariffs::initialOrder());
            if (o.has("--carrier")) {
                if (sqlRaw(o.value("--carrier")) == QLatin1String("NULL"))
                    throw UsageError("--carrier: not a number: " +
                                     o.value("--carrier").toStdString());
                statement[1] += QStringLiteral(" AND T.CNTR=") + sqlRaw(o.value("--carrier"));
            }
            break;
        case report::Kind::ExternalLines:
            statement = lines::listStatement();
            break;
        case report::Kind::Subscribers:
            statement = subscribers::listStatement();
            break;
        case report::Kind::PhoneBook:
            statement = phonebook::listStatement();
            break;
        case report::Kind::Carriers:
            statement = carriers::listStatement();
            break;
        default: // the error journal's list
            statement = {QStringLiteral("SELECT AVT, SREAD FROM BUFFER"),
                         QStringLiteral("ORDER BY AVT")};
            break;
        }
        ProgramState &p = program();
        p.programDir = QDir(dir).absolutePath() + QLatin1Char('/');
        p.baseDir = p.programDir + QStringLiteral("Base/");
        kvo::Database db(p.baseDir.toStdString());
        kvo::installRussianTextRules(db);
        return writeHtml(db, kind, statement.join(QLatin1Char('\n')), o.value("--html"));
    };
}

// --- bill ------------------------------------------------------------------------------------

const char *const kBillHelp =
    "usage: kvo-report DIR bill --ext N [--from D --to D] --html FILE\n"
    "\n"
    "Prices subscriber N's calls of the active call table as the tariffication window does and\n"
    "writes the window's spreadsheet report of them (headed by the subscriber and the period).\n"
    "Prints the number of rows; no calls write no file.\n"
    "\n"
    "  --ext N             subscriber (internal number)\n"
    "  --from D, --to D    the period, both inclusive (dd.mm.yyyy or yyyy-mm-dd); only when\n"
    "                      both are given\n"
    "  --html FILE         the report file (replaced only when complete)\n"
    "\n"
    "Exit status 0 on success, 1 when the database, Kvo_xls.so, a statement or the file fails or\n"
    "a call's line is missing from the external lines directory, 2 on a wrong argument.\n";

class BillRows : public report::RowSource {
public:
    explicit BillRows(const std::vector<CallRow> &rows) : rows_(rows) {}
    bool next(QStringList &values) override {
        if (next_ >= rows_.size())
            return false;
        values = listCells(rows_[next_++]);
        return true;
    }

private:
    const std::vector<CallRow> &rows_;
    std::size_t next_ = 0;
};

int runBill(const QString &dir, const QStringList &args) {
    const Options o(args, {"--ext", "--from", "--to", "--html"}, {});
    if (!o.has("--ext") || sqlRaw(o.value("--ext")) == QLatin1String("NULL"))
        throw UsageError("--ext N is needed (a number)");
    if (!o.has("--html"))
        throw UsageError("--html FILE is needed");
    if (o.has("--from") != o.has("--to"))
        throw UsageError("--from and --to go together");
    const QString ext = o.value("--ext").trimmed();
    const QString from = o.has("--from") ? dateOption(o, "--from") : QString();
    const QString to = o.has("--to") ? dateOption(o, "--to") : QString();

    const Installation in = openInstallation(dir);
    loadTarifSettings();
    const ProgramState &p = program();
    TarifSettings settings;
    settings.mkod = p.mkod;
    settings.delayYes = p.delayYes;
    settings.delaySec = p.delaySec;
    QString failure;
    DatabaseLookups lookups(*in.db, [&](const QString &message, const QString &statement) {
        failure = message + QLatin1Char('\n') + statement;
    });
    const SubscriberBill b = billSubscriber(*in.db, lookups, in.table, ext, from, to, settings);
    if (b.status == SubscriberBill::Status::Failed)
        throw std::runtime_error(failure.toStdString());
    if (b.status == SubscriberBill::Status::LineMissing)
        throw std::runtime_error(missingLineNotice(b.missingLine).toStdString());

    // The heading names the subscriber as the window's box lists it.
    QString name;
    auto c = in.db->query(pricing::subscriberListStatement().join(QLatin1Char('\n')).toStdString());
    while (c->next())
        if (QString::fromStdString(c->text(0)) == ext)
            name = QString::fromStdString(c->text(1));
    c.reset();

    const report::KindLayout &k = report::layoutOf(report::Kind::Tariffication);
    const HeadLibrary h = headLibrary(k);
    if (b.rows.empty()) {
        print(QStringLiteral("0 rows"));
        return 0;
    }
    BillRows rows(b.rows);
    const report::Heading heading{ext + QStringLiteral(" - ") + name, periodText(from, to)};
    const report::WriteResult r =
        report::writeReport(o.value("--html"), k, h.function, rows, heading);
    if (!r.ok)
        throw std::runtime_error("cannot write " + o.value("--html").toStdString() + ": " +
                                 r.error.toStdString());
    if (b.notPriced > 0)
        std::fprintf(stderr, "kvo-report bill: %s\n", qPrintable(notPricedNotice(b.notPriced)));
    print(QStringLiteral("%1 rows").arg(r.rows));
    return 0;
}

// --- search ----------------------------------------------------------------------------------

const char *const kSearchHelp =
    "usage: kvo-report DIR search [OPTIONS]\n"
    "\n"
    "Prints the calls of the active call table that the search window would list, one line per\n"
    "call, fields separated by \"|\" in the grid's order: date|time|subscriber|name|number|\n"
    "duration|line|type. Dates dd.mm.yyyy, times hh:mm:ss. Newest call first unless --sort.\n"
    "\n"
    "  --ext N             subscriber (internal number)\n"
    "  --co C              external line\n"
    "  --from D, --to D    date range, both inclusive (dd.mm.yyyy or yyyy-mm-dd)\n"
    "  --tfrom hh:mm, --tto hh:mm\n"
    "                      time of day range; --tto 12:30 excludes 12:30:40\n"
    "  --longer hh:mm:ss   calls strictly longer than this\n"
    "  --cd X              connection type\n"
    "  --dial N            dialled number containing N (\"%\" and \"_\" match themselves)\n"
    "  --exact             with --dial: the number is exactly N\n"
    "  --sort FIELD        DAT_RING, TIM_RING (both: date and time, newest first), EXT, NAME,\n"
    "                      DIAL, DURATION, CO or CD (ascending)\n"
    "  --count             print only the number of calls found\n"
    "  --html FILE         write the spreadsheet report the export window writes instead\n"
    "\n"
    "Exit status 0 on success, 1 when the database or a statement fails, 2 on a wrong argument.\n";

int runSearch(const QString &dir, const QStringList &args) {
    const Options o(args,
                    {"--ext", "--co", "--from", "--to", "--tfrom", "--tto", "--longer", "--cd",
                     "--dial", "--sort", "--html"},
                    {"--exact", "--count"});
    CallCriteria c;
    if (o.has("--ext")) {
        if (sqlRaw(o.value("--ext")) == QLatin1String("NULL"))
            throw UsageError("--ext: not a number: " + o.value("--ext").toStdString());
        c.ext = o.value("--ext");
    }
    if (o.has("--co"))
        c.co = o.value("--co");
    if (o.has("--from"))
        c.dateFrom = dateOption(o, "--from");
    if (o.has("--to"))
        c.dateTo = dateOption(o, "--to");
    if (o.has("--tfrom"))
        c.timeFrom = timeOption(o, "--tfrom", false);
    if (o.has("--tto"))
        c.timeTo = timeOption(o, "--tto", false);
    if (o.has("--longer"))
        c.longerThan = timeOption(o, "--longer", true);
    c.cd = o.value("--cd");
    c.dial = o.value("--dial");
    c.dialWhole = o.has("--exact");
    if (c.dialWhole && c.dial.isEmpty())
        throw UsageError("--exact needs --dial");

    static const QStringList fields = {"DAT_RING", "TIM_RING", "EXT", "NAME",
                                       "DIAL",     "DURATION", "CO",  "CD"};
    QString order = search::kDefaultOrder;
    if (o.has("--sort")) {
        const QString f = o.value("--sort").toUpper();
        if (!fields.contains(f))
            throw UsageError("--sort: not a column: " + o.value("--sort").toStdString());
        order = search::sortOrderFor(f);
    }

    const Installation in = openInstallation(dir);
    if (o.has("--count")) {
        const QString sql = search::countStatement(in.table, c).join(QLatin1Char('\n'));
        print(QString::fromStdString(in.db->queryValue(sql.toStdString(), "0")));
        return 0;
    }
    const QString sql = search::statement(in.table, c, order).join(QLatin1Char('\n'));
    if (o.has("--html"))
        return writeHtml(*in.db, report::Kind::Search, sql, o.value("--html"));
    auto cursor = in.db->query(sql.toStdString());
    std::vector<int> columns;
    for (const QString &f : fields)
        for (int i = 0; i < cursor->columnCount(); ++i)
            if (QString::fromStdString(cursor->columnName(i)).compare(f, Qt::CaseInsensitive) == 0)
                columns.push_back(i);
    while (cursor->next()) {
        std::string line;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i)
                line += '|';
            line += cursor->text(columns[i]);
        }
        std::puts(line.c_str());
    }
    return 0;
}

// --- stat ------------------------------------------------------------------------------------

const char *statHelp() {
    static const std::string text = [] {
        std::string t =
            "usage: kvo-report DIR stat --tag N [--from D --to D]\n"
            "\n"
            "Prints the statistics chart with tag N over the active call table, as the statistics\n"
            "window draws it: the chart's caption on the first line, then one line per bar,\n"
            "label|value. Counts are numbers of calls; durations are whole minutes (hours * 60 +\n"
            "minutes, plus 1 when the seconds are over 50). Long-distance charts take the calls\n"
            "whose number begins with Mkod of [Tarifikator] in Kvo_main.ini (default 8).\n"
            "\n"
            "  --tag N             the chart (below)\n"
            "  --from D, --to D    the period, both inclusive, for the charts marked P (both\n"
            "                      needed there; dd.mm.yyyy or yyyy-mm-dd)\n"
            "\n"
            "Tags:\n";
        for (const stat::ChartItem &i : stat::chartItems()) {
            char line[32];
            std::snprintf(line, sizeof line, "  %2d %s ", i.tag, i.needsPeriod ? "P" : " ");
            t += line;
            t += (i.measure == stat::Measure::Count ? QStringLiteral("Количество: ")
                                                    : QStringLiteral("Продолжительность: "))
                     .toStdString();
            t += i.caption;
            t += '\n';
        }
        t += "\nExit status 0 on success, 1 when the database or a statement fails, 2 on a wrong "
             "argument.\n";
        return t;
    }();
    return text.c_str();
}

int runStat(const QString &dir, const QStringList &args) {
    const Options o(args, {"--tag", "--from", "--to"}, {});
    if (!o.has("--tag"))
        throw UsageError("--tag N is needed");
    bool number = false;
    const int tag = o.value("--tag").toInt(&number);
    const stat::ChartItem *item = number ? stat::chartItem(tag) : nullptr;
    if (!item)
        throw UsageError("--tag: no chart has the tag " + o.value("--tag").toStdString());
    stat::ChartRequest r;
    if (item->needsPeriod) {
        if (!o.has("--from") || !o.has("--to"))
            throw UsageError("chart " + std::to_string(tag) + " needs --from and --to");
        r.begin = dateOption(o, "--from");
        r.end = dateOption(o, "--to");
        QDate begin, end;
        readDate(r.begin, begin);
        readDate(r.end, end);
        if (end < begin)
            throw UsageError("--to lies before --from");
    } else if (o.has("--from") || o.has("--to")) {
        throw UsageError("chart " + std::to_string(tag) + " has no period");
    }

    const Installation in = openInstallation(dir);
    loadTarifSettings();
    r.table = in.table;
    r.mkod = program().mkod;
    QString failure;
    const stat::ChartOutcome out = stat::build(*item, r, [&](const QStringList &lines) {
        stat::Rows rows;
        const QString sql = lines.join(QLatin1Char('\n'));
        try {
            auto cursor = in.db->query(sql.toStdString());
            while (cursor->next()) {
                QStringList values;
                for (int i = 0; i < cursor->columnCount(); ++i)
                    values << QString::fromStdString(cursor->text(i));
                rows.rows.push_back(values);
            }
        } catch (const kvo::DbError &e) {
            failure = QString::fromStdString(e.what()) + QLatin1Char('\n') + sql;
            rows.ok = false;
        }
        return rows;
    });
    if (out.failed)
        throw std::runtime_error(failure.toStdString());
    for (const QString &skipped : out.skipped)
        std::fprintf(stderr, "kvo-report stat: %s\n",
                     qPrintable(QString(skipped).replace(QLatin1Char('\r'), QLatin1Char(' '))));
    print(stat::caption(*item, r.begin, r.end));
    for (const stat::Bar &b : out.bars)
        print(b.label + QLatin1Char('|') + QString::number(b.value));
    return 0;
}

// --- dispatch --------------------------------------------------------------------------------

struct Command {
    const char *name;
    const char *summary;
    const char *help;
    std::function<int(const QString &dir, const QStringList &args)> run;
};

const std::vector<Command> &commands() {
    static const std::vector<Command> list = {
        {"search", "the calls the search window finds, or their count", kSearchHelp, runSearch},
        {"bill", "a subscriber's priced calls as the tariffication report", kBillHelp, runBill},
        {"stat", "a statistics chart: its caption and label|value per bar", statHelp(), runStat},
        {"zones", "the tariff zones list as a spreadsheet report", kListHelp,
         listReport(report::Kind::TariffZones)},
        {"lines", "the external lines list as a spreadsheet report", kListHelp,
         listReport(report::Kind::ExternalLines)},
        {"subscribers", "the internal subscribers list as a spreadsheet report", kListHelp,
         listReport(report::Kind::Subscribers)},
        {"book", "the phone book as a spreadsheet report", kListHelp,
         listReport(report::Kind::PhoneBook)},
        {"carriers", "the carriers list as a spreadsheet report", kListHelp,
         listReport(report::Kind::Carriers)},
        {"journal", "the error journal as a spreadsheet report", kListHelp,
         listReport(report::Kind::ErrorJournal)},
    };
    return list;
}

const Command *findCommand(const QString &name) {
    for (const Command &c : commands())
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

void printUsage(FILE *to) {
    std::fputs("usage: kvo-report DIR COMMAND [OPTIONS]\n"
               "       kvo-report [COMMAND] --help\n"
               "\n"
               "Runs a search or report of the administrator program on the program directory DIR\n"
               "(its Base/ and Kvo_main.ini) and prints the result as UTF-8.\n"
               "\n"
               "Commands:\n",
               to);
    for (const Command &c : commands())
        std::fprintf(to, "  %-10s %s\n", c.name, c.summary);
}

} // namespace

int main(int argc, char **argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // Dates are read as the windows read them, with Russian settings.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));

    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        for (const QString &a : args)
            if (const Command *c = findCommand(a)) {
                std::fputs(c->help, stdout);
                return 0;
            }
        printUsage(stdout);
        return 0;
    }
    // An option is never the program directory.
    if (args.size() < 2 || args.at(0).startsWith(QLatin1Char('-'))) {
        if (!args.isEmpty() && args.at(0).startsWith(QLatin1Char('-')))
            std::fprintf(stderr, "kvo-report: unknown option: %s\n", qPrintable(args.at(0)));
        printUsage(stderr);
        return 2;
    }
    const Command *command = findCommand(args.at(1));
    if (!command) {
        std::fprintf(stderr, "kvo-report: unknown command: %s\n", qPrintable(args.at(1)));
        printUsage(stderr);
        return 2;
    }
    try {
        return command->run(args.at(0), args.mid(2));
    } catch (const UsageError &e) {
        std::fprintf(stderr, "kvo-report %s: %s\n", command->name, e.what());
        std::fputs(command->help, stderr);
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kvo-report %s: %s\n", command->name, e.what());
        return 1;
    }
}
