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
#include "statement_runner.h"
#include "subscriber_rules.h"
#include "tariff_rules.h"

#include "alert_list.h" // alerts

#include "installation.h" // admin/common
#include "journal_statement.h"
#include "program_state.h"
#include "routines.h"

#include "database.h" // common
#include "paths.h"

#include <QDate>
#include <QLocale>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "arguments.h" // tools/cli
#include "offices.h"
#include "output.h"

namespace {

using namespace kvo::admin;
namespace cli = kvo::cli;

// Converts with QString::toStdString, which yields UTF-8, so every printed field and message is
// UTF-8 whatever the shell's locale.
std::string utf8(const QString &s) {
    return s.toStdString();
}

// Reads a std::string as UTF-8, so option values and messages round-trip with utf8() above.
QString qs(const std::string &s) {
    return QString::fromStdString(s);
}

// A failed statement as one line: the engine's message and the statement.
cli::Failure statementFailed(const std::string &message, const QString &statement) {
    // The statement is copied before replace() because replace() changes its string in place and
    // the parameter is const. Newlines become spaces so the whole message stays one stderr line.
    // It carries the status cli::Failed (exit 1 in the help texts).
    return cli::Failure(cli::Failed,
                        message + " (statement: " +
                            utf8(QString(statement).replace(QLatin1Char('\n'), QLatin1Char(' '))) +
                            ")");
}

// The options every command may take, and those each takes.
const cli::KnownOptions kOptions{{"--ext", "--co", "--from", "--to", "--tfrom", "--tto", "--longer",
                                  "--cd", "--dial", "--sort", "--html", "--carrier", "--tag",
                                  "--format", "--rule", "--level"},
                                 {"--exact", "--count"}};

// The colon count is checked before readTime so the shape is exact. With withSeconds false,
// "12:30" (one colon) passes but "12:30:40" (two) is rejected, and the reverse holds for --longer.
// Whatever readTime accepts is written back through QTime::toString as HH:mm or HH:mm:ss, so the
// criteria always get two-digit fields.
QString timeOption(const cli::Arguments &a, const char *name, bool withSeconds) {
    const QString v = qs(a.value(name));
    QTime t;
    const int colons = static_cast<int>(v.count(QLatin1Char(':')));
    if (colons != (withSeconds ? 2 : 1) || !readTime(v, t))
        throw cli::ArgumentError(std::string(name) + ": not a time (" +
                                 (withSeconds ? "hh:mm:ss" : "hh:mm") + "): " + a.value(name));
    return t.toString(withSeconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
}

// An absent end gives an empty QString, which the criteria and bill functions receive as an open
// end of the period.
QString dotted(const std::optional<cli::Date> &d) {
    return d ? qs(d->dotted()) : QString();
}

// --html and --format are two ways to the same rows: one at a time.
cli::Format outputForm(const cli::Arguments &a) {
    // Only rejects the pair. With --html alone the result of cli::formatOption is still returned,
    // but the callers take the --html path before it is used.
    if (a.has("--html") && a.has("--format"))
        throw cli::ArgumentError("--format is for the standard output, not for --html");
    return cli::formatOption(a);
}

// The export window's report of a statement's rows, heads and trailers from Kvo_xls.so of the
// program directory (else of the tool's own); it stays loaded while the report is written.
// Throws when neither has the kind's function.
struct HeadLibrary {
    // Owns the loaded library. The function pointer below points into it, so the two are kept
    // together and the struct must outlive every call through the pointer.
    std::unique_ptr<report::XlsLibrary> library;
    // Stays null until headLibrary finds the kind's function; headLibrary never returns a
    // HeadLibrary with it null.
    report::LineFunction function = nullptr;
};

HeadLibrary headLibrary(const report::KindLayout &k) {
    HeadLibrary h;
    // Tries the installation's program directory first.
    h.library = std::make_unique<report::XlsLibrary>(program().programDir);
    // Only when that directory's library fails to load is it replaced by the library from the
    // tool's own directory; the first object is released here.
    if (!h.library->loaded())
        h.library = std::make_unique<report::XlsLibrary>(QString::fromStdString(kvo::programDir()));
    // Looked up by the layout's function name. A loaded library without that function throws just
    // as a missing one does.
    h.function = h.library->function(k.function);
    if (!h.function)
        throw std::runtime_error(std::string("Kvo_xls.so not found or without ") + k.function);
    return h;
}

// An empty result writes no file, as in the window, and ends with "nothing found" so that a
// cron job does not send on the old file.
int nothingToWrite(const QString &file) {
    // Prints "0 rows" on stdout, as a successful write prints its count, then always throws
    // NothingFound (exit 4). The int return type exists only so callers can write "return
    // nothingToWrite(file)".
    std::puts("0 rows");
    throw cli::Failure(cli::NothingFound, "nothing found; " + utf8(file) + " not written");
}

// The report into file; throws with the system's reason when it cannot be written. Returns the
// rows written.
int writeOrThrow(const QString &file, const report::KindLayout &k, const HeadLibrary &h,
                 report::RowSource &rows, const report::Heading &heading = {}) {
    // Any failure surfaces as std::runtime_error, which main reports with exit 1.
    const report::WriteResult r = report::writeReport(file, k, h.function, rows, heading);
    if (!r.ok)
        throw std::runtime_error("cannot write " + file.toStdString() + ": " +
                                 r.error.toStdString());
    // Returns the count writeReport gives, not the count from the earlier countRows call.
    return r.rows;
}

// Loads the library before counting, so a missing Kvo_xls.so fails with exit 1 even when the
// statement has no rows. The statement runs twice, once to count and once through the cursor, so
// an empty result never reaches writeReport and no file is made.
int writeHtml(kvo::Database &db, report::Kind kind, const QString &statement, const QString &file) {
    const report::KindLayout &k = report::layoutOf(kind);
    const HeadLibrary h = headLibrary(k);
    DatabaseRunner runner(db);
    if (report::countRows(runner, {statement}) == 0)
        return nothingToWrite(file);
    report::CursorRows rows(runner, QStringList{statement}, k);
    std::printf("%d rows\n", writeOrThrow(file, k, h, rows));
    return cli::Done;
}

// A column of the machine-readable forms: the statement's field, its stable English name and
// whether it is a number.
struct Column {
    // Matched without regard to case against the cursor's column names in writeRows.
    const char *field;
    // The heading printed in csv and json.
    const char *name;
    // Decides the conversion in writeRows. It matters only for formats other than text; a column
    // not given a kind is Text.
    enum Kind { Text, Number, Date, Seconds } kind = Text;
};

// Writes a statement's rows in `columns`' order; 4 (nothing found) when there are none.
int writeRows(kvo::Database &db, const QString &statement, const std::vector<Column> &columns,
              cli::Format format) {
    // The headings follow the list's order, not the statement's column order.
    std::vector<std::string> names;
    for (const Column &c : columns)
        names.push_back(c.name);
    cli::TableWriter out(format, names);
    try {
        auto cursor = db.query(statement.toStdString());
        // Maps each listed column to its cursor index. The first case-insensitive name match wins,
        // and a field with no match adds nothing.
        std::vector<int> at;
        for (const Column &c : columns)
            for (int i = 0; i < cursor->columnCount(); ++i)
                if (QString::fromStdString(cursor->columnName(i))
                        .compare(QLatin1String(c.field), Qt::CaseInsensitive) == 0) {
                    at.push_back(i);
                    break;
                }
        // A shorter map means some field is missing. This is a logic_error, not a DbError, so it
        // is not wrapped as a statement failure; main reports it with exit 1.
        if (at.size() != columns.size())
            throw std::logic_error("a column of the list is not in its statement");
        while (cursor->next()) {
            std::vector<cli::Value> values;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                const std::string text = cursor->text(at[i]);
                // Plain text takes every cell as its raw text, nulls and numbers included; only
                // csv and json use nulls and kinds.
                if (format == cli::Format::Text) {
                    values.push_back(cli::Value::str(text));
                    continue;
                }
                if (cursor->isNull(at[i])) {
                    values.push_back(cli::Value::null());
                    continue;
                }
                switch (columns[i].kind) {
                case Column::Text:
                    values.push_back(cli::Value::str(text));
                    break;
                case Column::Number:
                    values.push_back(cli::Value::num(text));
                    break;
                case Column::Date:
                    values.push_back(cli::Value::str(cli::isoDate(text)));
                    break;
                // When cli::seconds gives an empty string the raw text is kept as a string, so an
                // unreadable duration still prints instead of failing the row.
                case Column::Seconds: {
                    const std::string s = cli::seconds(text);
                    values.push_back(s.empty() ? cli::Value::str(text) : cli::Value::num(s));
                    break;
                }
                }
            }
            out.row(values);
        }
    } catch (const kvo::DbError &e) {
        // Only database errors from the query or the cursor become statement failures naming the
        // statement; other exceptions pass through unchanged.
        throw statementFailed(e.what(), statement);
    }
    // Checked after the cursor is drained: an empty result ends with NothingFound (exit 4) instead
    // of Done.
    if (out.rows() == 0)
        throw cli::Failure(cli::NothingFound, "nothing found");
    return cli::Done;
}

// --- lists -----------------------------------------------------------------------------------

const char *const kListHelp =
    "usage: kvo-report DIR zones|lines|subscribers|book|carriers|journal --html FILE\n"
    "       kvo-report DIR zones|lines|subscribers|book|carriers|journal [--format F]\n"
    "       kvo-report DIR zones --carrier N ...\n"
    "\n"
    "The list of a directory window (tariff zones, external lines, internal subscribers, phone\n"
    "book, carriers) or of the error journal: with --html the spreadsheet report the export\n"
    "window writes (Windows-1251 HTML that LibreOffice Calc opens as a sheet; prints the number\n"
    "of rows), else the rows on the standard output.\n"
    "\n"
    "  --html FILE         the report file (replaced only when complete; no rows: no file)\n"
    "  --format F          text (fields separated by \"|\"), csv or json\n"
    "  --carrier N         zones: only the zones of carrier N\n"
    "\n"
    "Columns: zones carrier,prefix,zone,price; lines line,name,carrier;\n"
    "subscribers extension,name; book number,name,town,street,house,flat;\n"
    "carriers carrier,name,full_name,address,phone; journal id,line.\n"
    "\n"
    "Exit status: 0 done, 1 the database, Kvo_xls.so, a statement or the file failed, 2 wrong\n"
    "arguments, 4 nothing found (the old file is kept).\n";

// The tables are built on the first call and kept, so the returned references stay valid. Each
// field must be a column name of the matching listStatement, or writeRows throws.
const std::vector<Column> &listColumns(report::Kind kind) {
    // Only the price is numeric here, so csv and json print it unquoted.
    static const std::vector<Column> zones{{"CNAME", "carrier"},
                                           {"SIGN", "prefix"},
                                           {"ZONE", "zone"},
                                           {"TS", "price", Column::Number}};
    static const std::vector<Column> lines{{"CO", "line"}, {"NAME", "name"}, {"CNAME", "carrier"}};
    static const std::vector<Column> subscribers{{"EXT", "extension"}, {"NAME", "name"}};
    static const std::vector<Column> book{{"DIAL", "number"}, {"FIO", "name"},  {"NP", "town"},
                                          {"UL", "street"},   {"DOM", "house"}, {"KV", "flat"}};
    static const std::vector<Column> carriers{{"CNTR", "carrier", Column::Number},
                                              {"NAME", "name"},
                                              {"LONGNAME", "full_name"},
                                              {"ADRES", "address"},
                                              {"PHONE", "phone"}};
    static const std::vector<Column> journal{{"AVT", "id", Column::Number}, {"SREAD", "line"}};
    switch (kind) {
    case report::Kind::TariffZones:
        return zones;
    case report::Kind::ExternalLines:
        return lines;
    case report::Kind::Subscribers:
        return subscribers;
    case report::Kind::PhoneBook:
        return book;
    case report::Kind::Carriers:
        return carriers;
    // Any kind not named above, the error journal included, gets the journal columns.
    default:
        return journal;
    }
}

// Builds one command function per list kind. The closure captures the kind by value, so each table
// row keeps its own.
std::function<int(Installation &, const cli::Arguments &)> listReport(report::Kind kind) {
    return [kind](Installation &in, const cli::Arguments &a) {
        // Rejects every option except these three for any list command.
        a.allowOnly({"--html", "--format", "--carrier"}, "a list");
        const cli::Format format = outputForm(a);
        // Checked before the statement is built, so a wrong --carrier on another list fails with
        // exit 2 before the database is touched.
        if (a.has("--carrier") && kind != report::Kind::TariffZones)
            throw cli::ArgumentError("--carrier is for zones only");
        QStringList statement;
        switch (kind) {
        case report::Kind::TariffZones:
            statement = tariffs::listStatement(tariffs::initialOrder());
            if (a.has("--carrier")) {
                const QString carrier = qs(a.value("--carrier"));
                // sqlRaw rendering "NULL" is taken as "not a number". The same rendered text is
                // what gets appended to the statement below.
                if (sqlRaw(carrier) == QLatin1String("NULL"))
                    throw cli::ArgumentError("--carrier: not a number: " + a.value("--carrier"));
                // Extends the second part of the statement list with the carrier condition. For
                // example "--carrier 3" adds " AND T.CNTR=3" to that part.
                statement[1] += QStringLiteral(" AND T.CNTR=") + sqlRaw(carrier);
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
        default:
            statement = journal::listStatement();
            break;
        }
        // Parts are joined with newlines; statementFailed turns them back into spaces when
        // reporting.
        const QString sql = statement.join(QLatin1Char('\n'));
        // --html writes the spreadsheet and ignores --format, which outputForm has already refused
        // in combination with --html.
        if (a.has("--html"))
            return writeHtml(in.database(), kind, sql, qs(a.value("--html")));
        return writeRows(in.database(), sql, listColumns(kind), format);
    };
}

// --- bill ------------------------------------------------------------------------------------

const char *const kBillHelp =
    "usage: kvo-report DIR bill --ext N [--from D] [--to D] --html FILE\n"
    "\n"
    "Prices subscriber N's calls of the active call table as the tariffication window does and\n"
    "writes the window's spreadsheet report of them (headed by the subscriber and the period).\n"
    "Prints the number of rows; no calls write no file. (kvo-bill prints the same bill.)\n"
    "\n"
    "  --ext N             subscriber (internal number)\n"
    "  --from D, --to D    the period, both days included (dd.mm.yyyy or yyyy-mm-dd); either\n"
    "                      alone leaves the other end open\n"
    "  --html FILE         the report file (replaced only when complete)\n"
    "\n"
    "Exit status: 0 done, 1 the database, Kvo_xls.so, a statement or the file failed, 2 wrong\n"
    "arguments, 3 a call's line is missing from the external lines directory, 4 no calls (the\n"
    "old file is kept).\n";

// Feeds the already priced calls to the report writer one row at a time.
class BillRows : public report::RowSource {
public:
    // Keeps a reference only. The vector must outlive this object, which in runBill is the
    // SubscriberBill alive until the report is written.
    explicit BillRows(const std::vector<CallRow> &rows) : rows_(rows) {}
    bool next(QStringList &values) override {
        // After the last row it keeps returning false, because next_ is never reset.
        if (next_ >= rows_.size())
            return false;
        values = listCells(rows_[next_++]);
        return true;
    }

private:
    // Not owned; see the constructor.
    const std::vector<CallRow> &rows_;
    // Index of the next row to hand out; it only grows.
    std::size_t next_ = 0;
};

// The heading's period: the window's text for both days or none, else the open end named.
QString billPeriod(const QString &from, const QString &to) {
    // When exactly one end is given, the heading uses a prefix with that day alone. When both or
    // neither are given, the heading text comes from periodText, as the window builds it.
    if (from.isEmpty() != to.isEmpty())
        return from.isEmpty() ? QStringLiteral("по ") + to : QStringLiteral("с ") + from;
    return periodText(from, to);
}

// Checks the options, prices the calls through billSubscriber with the rating book, looks up the
// subscriber's name for the heading, then writes the report. Nothing is written until all of that
// has succeeded.
int runBill(Installation &in, const cli::Arguments &a) {
    a.allowOnly({"--ext", "--from", "--to", "--html"}, "bill");
    // Both a present --ext and a numeric one are required; sqlRaw giving "NULL" counts as not
    // numeric.
    if (!a.has("--ext") || sqlRaw(qs(a.value("--ext"))) == QLatin1String("NULL"))
        throw cli::ArgumentError("--ext N is needed (a number)");
    if (!a.has("--html"))
        throw cli::ArgumentError("--html FILE is needed");
    // Parses --from and --to; either may be absent, leaving that end open.
    const cli::Period period = cli::periodOptions(a);
    // Trimmed because it is compared as text with the first column of the subscriber list further
    // down.
    const QString ext = qs(a.value("--ext")).trimmed();
    const QString from = dotted(period.from), to = dotted(period.to);
    const QString file = qs(a.value("--html"));

    kvo::Database &db = in.database();
    const QString table = in.activeTable();
    QString failure;
    // The callback keeps only the latest failure's message and statement, flattened to one line.
    // The lambda captures failure by reference, which is valid because both live in this scope.
    DatabaseLookups lookups(db, [&](const QString &message, const QString &statement) {
        failure = message + QStringLiteral(" (statement: ") +
                  QString(statement).replace(QLatin1Char('\n'), QLatin1Char(' ')) +
                  QLatin1Char(')');
    });
    lookups.keepRunAnswers();
    // Priced with the rating rules, as kvo-bill and the window price.
    RatingBook book;
    try {
        // Loaded before billing. Its runtime_error becomes a Failure so the message prints with
        // exit 1.
        book = loadRatingBook(db);
    } catch (const std::runtime_error &e) {
        throw cli::Failure(cli::Failed, e.what());
    }
    const SubscriberBill b = billSubscriber(db, lookups, table, ext, from, to, in.tarif(), &book,
                                            readRatingOptions(in.settings()));
    // The text comes from the lookups callback. It is empty if billSubscriber failed without
    // calling it.
    if (b.status == SubscriberBill::Status::Failed)
        throw cli::Failure(cli::Failed, utf8(failure));
    if (b.status == SubscriberBill::Status::LineMissing)
        throw cli::Failure(cli::MissingReference, utf8(missingLineNotice(b.missingLine)));

    // The heading names the subscriber as the window's box lists it.
    QString name;
    // Every row is scanned and the last row whose first column equals ext supplies the name. With
    // no match the name stays empty and the heading reads "N - ".
    const QString names = pricing::subscriberListStatement().join(QLatin1Char('\n'));
    try {
        auto c = db.query(names.toStdString());
        while (c->next())
            if (QString::fromStdString(c->text(0)) == ext)
                name = QString::fromStdString(c->text(1));
    } catch (const kvo::DbError &e) {
        throw statementFailed(e.what(), names);
    }

    const report::KindLayout &k = report::layoutOf(report::Kind::Tariffication);
    // Loaded before the empty check, as in writeHtml, so a missing library is reported even for a
    // subscriber without calls.
    const HeadLibrary h = headLibrary(k);
    if (b.rows.empty())
        return nothingToWrite(file);
    BillRows rows(b.rows);
    // The heading pairs "ext - name" with the period text from billPeriod.
    const report::Heading heading{ext + QStringLiteral(" - ") + name, billPeriod(from, to)};
    const int written = writeOrThrow(file, k, h, rows, heading);
    // Unpriced calls are written anyway. The notice goes to stderr, and the exit status stays 0.
    if (b.notPriced > 0)
        std::fprintf(stderr, "kvo-report bill: %s\n", qPrintable(notPricedNotice(b.notPriced)));
    std::printf("%d rows\n", written);
    return cli::Done;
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
    "  --from D, --to D    date range, both days included (dd.mm.yyyy or yyyy-mm-dd); either\n"
    "                      alone leaves the other end open\n"
    "  --tfrom hh:mm, --tto hh:mm\n"
    "                      time of day range; --tto 12:30 excludes 12:30:40\n"
    "  --longer hh:mm:ss   calls strictly longer than this\n"
    "  --cd X              connection type\n"
    "  --dial N            dialled number containing N (\"%\" and \"_\" match themselves)\n"
    "  --exact             with --dial: the number is exactly N\n"
    "  --sort FIELD        DAT_RING, TIM_RING (both: date and time, newest first), EXT, NAME,\n"
    "                      DIAL, DURATION, CO or CD (ascending)\n"
    "  --count             print only the number of calls found\n"
    "  --format F          text (default), csv or json; csv/json columns:\n"
    "                      date,time,extension,name,number,duration,line,type (dates\n"
    "                      yyyy-mm-dd, durations in seconds); with --count: count\n"
    "  --html FILE         write the spreadsheet report the export window writes instead;\n"
    "                      company-wide, one report of every office's calls, the office in\n"
    "                      a last column\n"
    "\n"
    "Text escapes \"|\", \"\\\" and line breaks inside a field as \\|, \\\\, \\n and \\r.\n"
    "Exit status: 0 done, 1 the database or a statement failed, 2 wrong arguments, 4 no call\n"
    "found (not for --count).\n";

// Built once. The order of the fields is the grid's order the search help lists, and writeRows
// prints columns in this order.
const std::vector<Column> &searchColumns() {
    static const std::vector<Column> columns{{"DAT_RING", "date", Column::Date},
                                             {"TIM_RING", "time"},
                                             {"EXT", "extension"},
                                             {"NAME", "name"},
                                             {"DIAL", "number"},
                                             {"DURATION", "duration", Column::Seconds},
                                             {"CO", "line"},
                                             {"CD", "type"}};
    return columns;
}

// The search's criteria and order from its options.
struct SearchRequest {
    // Filled by searchRequest; fields left empty are not used as filters.
    CallCriteria criteria;
    // Replaced only when --sort names an allowed column.
    QString order = search::kDefaultOrder;
};

// Validates every search option and turns it into criteria. Every error is an ArgumentError (exit
// 2) raised before any statement runs.
SearchRequest searchRequest(const cli::Arguments &a) {
    a.allowOnly({"--ext", "--co", "--from", "--to", "--tfrom", "--tto", "--longer", "--cd",
                 "--dial", "--sort", "--html", "--exact", "--count", "--format"},
                "search");
    CallCriteria c;
    if (a.has("--ext")) {
        // Only checked as a number. Unlike in bill, the value is stored untrimmed.
        if (sqlRaw(qs(a.value("--ext"))) == QLatin1String("NULL"))
            throw cli::ArgumentError("--ext: not a number: " + a.value("--ext"));
        c.ext = qs(a.value("--ext"));
    }
    if (a.has("--co"))
        c.co = qs(a.value("--co"));
    // Dates arrive as dotted dd.mm.yyyy text, the form the criteria take from the window.
    const cli::Period period = cli::periodOptions(a);
    c.dateFrom = dotted(period.from);
    c.dateTo = dotted(period.to);
    // Time-of-day bounds must be hh:mm; see timeOption.
    if (a.has("--tfrom"))
        c.timeFrom = timeOption(a, "--tfrom", false);
    if (a.has("--tto"))
        c.timeTo = timeOption(a, "--tto", false);
    if (a.has("--longer"))
        c.longerThan = timeOption(a, "--longer", true);
    // --cd and --dial are read without a has() check. An absent option leaves them empty, as the
    // --exact test below relies on.
    c.cd = qs(a.value("--cd"));
    c.dial = qs(a.value("--dial"));
    c.dialWhole = a.has("--exact");
    if (c.dialWhole && c.dial.isEmpty())
        throw cli::ArgumentError("--exact needs --dial");

    // The --sort value is upper-cased before this lookup, so "--sort dial" and "--sort DIAL" both
    // pick DIAL.
    static const QStringList fields = {"DAT_RING", "TIM_RING", "EXT", "NAME",
                                       "DIAL",     "DURATION", "CO",  "CD"};
    QString order = search::kDefaultOrder;
    if (a.has("--sort")) {
        const QString f = qs(a.value("--sort")).toUpper();
        if (!fields.contains(f))
            throw cli::ArgumentError("--sort: not a column: " + a.value("--sort"));
        // The ORDER text comes from search::sortOrderFor, never from the raw option.
        order = search::sortOrderFor(f);
    }
    return {c, order};
}

// The spreadsheet report of a company-wide search: the export window's file of a list across
// offices, each office's rows in turn with the office in one more cell.
int writeSearchHtmlAcrossOffices(const QString &dir, const std::vector<std::string> &names,
                                 const cli::Arguments &a) {
    // Opens one Installation per office and keeps it in each, because offices holds raw pointers
    // to their databases. Both vectors must live until the report is written.
    const SearchRequest r = searchRequest(a);
    std::vector<std::unique_ptr<Installation>> each;
    std::vector<report::OfficeSource> offices;
    QString sql;
    for (const std::string &name : names) {
        each.push_back(std::make_unique<Installation>(dir));
        each.back()->useOffice(name);
        // The active table is the directory's for every office: one statement for all.
        sql = search::statement(each.back()->activeTable(), r.criteria, r.order, {})
                  .join(QLatin1Char('\n'));
        offices.push_back({qs(name), &each.back()->database()});
    }
    // A copy of the search layout with one more cell for the office name, held by value rather
    // than by reference.
    const report::KindLayout k = report::withOfficeCell(report::layoutOf(report::Kind::Search));
    const HeadLibrary h = headLibrary(k);
    const QString file = qs(a.value("--html"));
    // Counts across all offices first, so a company-wide search with no calls writes no file and
    // exits 4.
    if (report::countRows(offices, {sql}) == 0)
        return nothingToWrite(file);
    // The office list is moved into the row source; it is not read again here.
    report::OfficeRows rows(std::move(offices), QStringList{sql}, k);
    std::printf("%d rows\n", writeOrThrow(file, k, h, rows));
    return cli::Done;
}

int runSearch(Installation &in, const cli::Arguments &a) {
    // Option errors come first, before the database is opened for the statement.
    const auto [c, order] = searchRequest(a);
    const cli::Format format = outputForm(a);
    const QString table = in.activeTable();
    search::Access access;
    // A failure to choose the access is ignored and access keeps its default value; the count or
    // search statement then meets the same failure and reports it with its text.
    try {
        access = search::accessFor(in.database(), table, c, order);
    } catch (const kvo::DbError &) {
        // The statement itself meets the failure and reports it.
    }
    // --count is handled first, so it ignores --html. An empty result prints 0 and exits 0, not 4.
    if (a.has("--count")) {
        const QString sql = search::countStatement(table, c, access).join(QLatin1Char('\n'));
        std::string count;
        try {
            // "0" is passed as the value to use when the query yields none.
            count = in.database().queryValue(sql.toStdString(), "0");
        } catch (const kvo::DbError &e) {
            throw statementFailed(e.what(), sql);
        }
        // One column named "count", printed in the chosen format.
        cli::TableWriter out(format, {"count"});
        out.row({cli::Value::num(count)});
        return cli::Done;
    }
    const QString sql = search::statement(table, c, order, access).join(QLatin1Char('\n'));
    // --html takes precedence over --format; the cursor path writes the spreadsheet of this office
    // only.
    if (a.has("--html"))
        return writeHtml(in.database(), report::Kind::Search, sql, qs(a.value("--html")));
    return writeRows(in.database(), sql, searchColumns(), format);
}

// --- stat ------------------------------------------------------------------------------------

const char *statHelp() {
    // Built on the first call and kept in a static string, so the returned pointer stays valid for
    // the program's life. The chart list comes from stat::chartItems.
    static const std::string text = [] {
        std::string t =
            "usage: kvo-report DIR stat --tag N [--from D --to D] [--format F]\n"
            "\n"
            "Prints the statistics chart with tag N over the active call table, as the statistics\n"
            "window draws it: the chart's caption on the first line, then one line per bar,\n"
            "label|value. Counts are numbers of calls; durations are whole minutes (hours * 60 +\n"
            "minutes, plus 1 when the seconds are over 50); money is the sum of the calls' stored\n"
            "costs (kvo-bill --store, kvo-rate) in rubles (\"1715.58\"). Department charts group\n"
            "the subscribers by \"Отдел (служба)\". Long-distance charts take the calls\n"
            "whose number begins with Mkod of [Tarifikator] in Kvo_main.ini (default 8).\n"
            "\n"
            "  --tag N             the chart (below)\n"
            "  --from D, --to D    the period, both days included, for the charts marked P (both\n"
            "                      needed there; dd.mm.yyyy or yyyy-mm-dd)\n"
            "  --format F          text (default), csv or json: columns label,value (no caption)\n"
            "\n"
            "Tags:\n";
        for (const stat::ChartItem &i : stat::chartItems()) {
            char line[32];
            // Tag right-aligned in two places, then "P" for charts that need a period. snprintf
            // truncates at the 32-byte buffer instead of overflowing it.
            std::snprintf(line, sizeof line, "  %2d %s ", i.tag, i.needsPeriod ? "P" : " ");
            t += line;
            // Count and Money have their own prefixes; every other measure gets the duration
            // prefix.
            t += (i.measure == stat::Measure::Count   ? QStringLiteral("Количество: ")
                  : i.measure == stat::Measure::Money ? QStringLiteral("Стоимость: ")
                                                      : QStringLiteral("Продолжительность: "))
                     .toStdString();
            t += i.caption;
            t += '\n';
        }
        t += "\nExit status: 0 done, 1 the database or a statement failed, 2 wrong arguments.\n";
        return t;
    }();
    return text.c_str();
}

// Validates the tag and its period rule, builds the chart through stat::build on the active table,
// then prints the caption and one row per bar.
int runStat(Installation &in, const cli::Arguments &a) {
    a.allowOnly({"--tag", "--from", "--to", "--format"}, "stat");
    const cli::Format format = cli::formatOption(a);
    if (!a.has("--tag"))
        throw cli::ArgumentError("--tag N is needed");
    bool number = false;
    // toInt reports failure through number, so "abc" gives no chart item and the same error as an
    // unknown tag.
    const int tag = qs(a.value("--tag")).toInt(&number);
    const stat::ChartItem *item = number ? stat::chartItem(tag) : nullptr;
    if (!item)
        throw cli::ArgumentError("--tag: no chart has the tag " + a.value("--tag"));
    stat::ChartRequest r;
    r.useSummary = true; // the window's bars, from the summary where it answers
    const cli::Period period = cli::periodOptions(a);
    // The period is both required and forbidden depending on the chart: charts marked P need both
    // ends, and all others refuse either end.
    if (item->needsPeriod) {
        // A chart of days, weeks or months needs both ends to draw its bars.
        if (!period.from || !period.to)
            throw cli::ArgumentError("chart " + std::to_string(tag) + " needs --from and --to");
        r.begin = dotted(period.from);
        r.end = dotted(period.to);
    } else if (period.any()) {
        throw cli::ArgumentError("chart " + std::to_string(tag) + " has no period");
    }

    r.table = in.activeTable();
    // The long-distance prefix from the installation's tariff settings, used by the long-distance
    // charts.
    r.mkod = in.tarif().mkod;
    DatabaseRunner runner(in.database());
    const stat::ChartOutcome out = stat::build(*item, r, runner);
    // One failed statement stops the command with exit 1, naming that statement.
    if (out.failed)
        throw statementFailed(utf8(out.failure.error), out.failure.statement);
    // Skipped parts do not fail the chart. Each is printed to stderr on one line with its carriage
    // returns turned into spaces.
    for (const QString &skipped : out.skipped)
        std::fprintf(stderr, "kvo-report stat: %s\n",
                     qPrintable(QString(skipped).replace(QLatin1Char('\r'), QLatin1Char(' '))));
    cli::TableWriter table(format, {"label", "value"});
    // The caption goes through textLine, apart from the label/value rows, and uses the same begin
    // and end the chart was built with.
    table.textLine(cli::textField(utf8(stat::caption(*item, r.begin, r.end))));
    // Each value is first rendered by valueText for the chart's measure, then printed as a number.
    for (const stat::Bar &b : out.bars)
        table.row({cli::Value::str(utf8(b.label)),
                   cli::Value::num(utf8(stat::valueText(item->measure, b.value)))});
    return cli::Done;
}

// --- alerts --------------------------------------------------------------------------------

const char *const kAlertsHelp =
    "usage: kvo-report DIR alerts [--from D] [--to D] [--rule NAME] [--level notice|alarm]\n"
    "                             [--format F]\n"
    "\n"
    "The alerts the call-watch rules raised (the table the window \"Оповещения\" lists), newest\n"
    "first. --from and --to bound the day the alert was raised (both included).\n"
    "\n"
    "Columns: id,date,time,rule,level,table,call,call_date,call_time,extension,line,number,\n"
    "duration,cd,cost,seen.\n"
    "\n"
    "Exit status: 0 done, 1 the database or the statement failed, 2 wrong arguments, 4 nothing\n"
    "found.\n";

// Builds a list filter from the options, checks that the alerts table exists, then prints its rows
// with writeRows.
int runAlerts(Installation &in, const cli::Arguments &a) {
    a.allowOnly({"--from", "--to", "--rule", "--level", "--format"}, "alerts");
    const cli::Format format = cli::formatOption(a);
    const cli::Period period = cli::periodOptions(a);
    kvo::alerts::ListFilter filter;
    // The alert filter takes ISO dates (yyyy-mm-dd), unlike the search criteria, which take dotted
    // ones.
    if (period.from)
        filter.from = period.from->iso();
    if (period.to)
        filter.to = period.to->iso();
    filter.rule = a.value("--rule");
    filter.level = a.value("--level");
    // An empty level means no level filter; any other value must be exactly "notice" or "alarm".
    if (!filter.level.empty() && filter.level != "notice" && filter.level != "alarm")
        throw cli::ArgumentError("--level: notice or alarm, not " + filter.level);
    kvo::Database &db = in.database();
    // A missing table is reported as nothing found (exit 4), not as a failed statement.
    if (!db.tableExists("ALERTS"))
        throw cli::Failure(cli::NothingFound, "no alerts table (no rule has fired yet)");
    // Built once; each field must be a column of the alert list statement, or writeRows throws.
    static const std::vector<Column> columns{{"AVT", "id", Column::Number},
                                             {"DAT", "date", Column::Date},
                                             {"TIM", "time"},
                                             {"RULE", "rule"},
                                             {"LVL", "level"},
                                             {"TABL", "table"},
                                             {"CALLN", "call", Column::Number},
                                             {"DAT_RING", "call_date", Column::Date},
                                             {"TIM_RING", "call_time"},
                                             {"EXT", "extension", Column::Number},
                                             {"CO", "line"},
                                             {"DIAL", "number"},
                                             {"DURATION", "duration", Column::Seconds},
                                             {"CD", "cd"},
                                             {"COST", "cost", Column::Number},
                                             {"SEEN", "seen", Column::Number}};
    return writeRows(db, qs(kvo::alerts::listStatement(filter)), columns, format);
}

// --- dispatch --------------------------------------------------------------------------------

struct Command {
    // The word matched against the second positional argument.
    const char *name;
    // The one line the general usage prints for this command.
    const char *summary;
    // The text printed for "COMMAND --help"; the list commands share one.
    const char *help;
    // Receives the installation, already switched to the chosen office, and the parsed arguments;
    // returns the exit status.
    std::function<int(Installation &, const cli::Arguments &)> run;
};

// Built on the first call, which also builds the stat help and the list closures. The row order is
// the order usage() prints.
const std::vector<Command> &commands() {
    static const std::vector<Command> list = {
        {"search", "the calls the search window finds, or their count", kSearchHelp, runSearch},
        {"bill", "a subscriber's priced calls as the tariffication report", kBillHelp, runBill},
        {"stat", "a statistics chart: its caption and label|value per bar", statHelp(), runStat},
        {"zones", "the tariff zones list", kListHelp, listReport(report::Kind::TariffZones)},
        {"lines", "the external lines list", kListHelp, listReport(report::Kind::ExternalLines)},
        {"subscribers", "the internal subscribers list", kListHelp,
         listReport(report::Kind::Subscribers)},
        {"book", "the phone book", kListHelp, listReport(report::Kind::PhoneBook)},
        {"carriers", "the carriers list", kListHelp, listReport(report::Kind::Carriers)},
        {"journal", "the error journal", kListHelp, listReport(report::Kind::ErrorJournal)},
        {"alerts", "the alerts of the call-watch rules", kAlertsHelp, runAlerts},
    };
    return list;
}

// A linear search by exact, case-sensitive name; nullptr when no command matches.
const Command *findCommand(const std::string &name) {
    for (const Command &c : commands())
        if (name == c.name)
            return &c;
    return nullptr;
}

// Built once from the command table, so a new row appears in the usage without further edits.
// Lines longer than the 160-byte buffer are truncated.
const char *usage() {
    static const std::string text = [] {
        std::string t = "usage: kvo-report [OPTIONS] DIR COMMAND\n"
                        "       kvo-report COMMAND --help\n"
                        "\n"
                        "Runs a search or report of the administrator program on the program\n"
                        "directory DIR (its database and Kvo_main.ini) and prints the result as\n"
                        "UTF-8. Options may stand anywhere; --opt value or --opt=value; \"--\"\n"
                        "ends them. --format text|csv|json for search, stat and the lists.\n"
                        "--office NAME runs on one office of a PostgreSQL server that keeps\n"
                        "several; --office A,B or --all-offices (the offices= of DIR's\n"
                        "[Database]) prints every office's rows, each with its office (a first\n"
                        "column office in csv/json, a heading \"== office A ==\" in text).\n"
                        "\n"
                        "Commands:\n";
        for (const Command &c : commands()) {
            char line[160];
            std::snprintf(line, sizeof line, "  %-12s %s\n", c.name, c.summary);
            t += line;
        }
        t += "\nExit status: 0 done, 1 failure (database, file), 2 wrong arguments, 3 missing\n"
             "reference data, 4 nothing found.\n";
        return t;
    }();
    return text.c_str();
}

// "kvo-report search --help" answers for the command.
const char *usageOf(const cli::Arguments &a) {
    // Takes the first positional argument that names a command, so "kvo-report DIR search --help"
    // finds search as well. nullptr when none matches.
    for (const std::string &p : a.positional())
        if (const Command *c = findCommand(p))
            return c->help;
    return nullptr;
}

} // namespace

int main(int argc, char **argv) {
    // Dates and amounts are read and written as the windows do, with Russian settings, whatever
    // the shell's locale.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // Copied to a static string so the pointer handed to the tool stays valid for the whole run.
    static std::string usageText = usage();
    const cli::Tool tool{"kvo-report", usageText.c_str(), usageOf};
    // --office and --all-offices choose the offices before the command's own options are read.
    cli::OfficeOptions offices;
    std::vector<std::string> args;
    return cli::runOfficeTool(
        tool, argc, argv, kOptions, offices, args, [&](const cli::Arguments &a) {
            const auto &p = a.positional();
            // Exactly two positional arguments are allowed: DIR and COMMAND. Anything more is
            // refused below.
            if (p.size() < 2)
                throw cli::ArgumentError(p.empty() ? "the program directory DIR is missing"
                                                   : "the command is missing");
            const Command *command = findCommand(p[1]);
            if (!command)
                throw cli::ArgumentError("unknown command: " + p[1]);
            if (p.size() > 2)
                throw cli::ArgumentError("unexpected argument: " + p[2]);
            // A company-wide search writes one report of every office's calls.
            const bool searchReport =
                std::string_view(command->name) == "search" && !a.has("--count");
            // Refused before the database is opened. Only a search without --count may write one
            // company-wide file.
            if (offices.companyWide() && a.has("--html") && !searchReport)
                throw cli::ArgumentError("--html writes one office's report: name one --office");
            // Failures name the command: "kvo-report journal: cannot write ...".
            try {
                Installation in(qs(p[0]));
                // Called before any command so that headLibrary's program().programDir refers to
                // this installation.
                in.makeCurrent(); // the report heads' library is looked for in the program
                                  // directory
                if (offices.companyWide()) {
                    // The office names come from the options, the installation's company offices
                    // and the main ini file's path.
                    const std::vector<std::string> names =
                        cli::officesToRun(offices, in.companyOffices(), utf8(in.mainIniFile()));
                    if (a.has("--html"))
                        return writeSearchHtmlAcrossOffices(qs(p[0]), names, a);
                    // Each office's rows come through cli::runPerOffice with the saved arguments
                    // and the output format, instead of this command function.
                    return cli::runPerOffice(args, names, cli::formatOption(a));
                }
                if (!offices.single().empty())
                    in.useOffice(offices.single());
                return command->run(in, a);
            } catch (const cli::ArgumentError &) {
                // Rethrown unchanged, so wrong arguments are handled by runOfficeTool and not
                // printed here.
                throw;
            } catch (const cli::Failure &e) {
                // Prefixed with the command name. The Failure's own status becomes the exit code,
                // e.g. 4 for nothing found or 3 for a missing line.
                std::fprintf(stderr, "kvo-report %s: %s\n", command->name, e.what());
                return e.status;
            } catch (const std::exception &e) {
                // Any other exception, including a failed file write or a missing library, is
                // printed the same way and exits 1.
                std::fprintf(stderr, "kvo-report %s: %s\n", command->name, e.what());
                return int(cli::Failed);
            }
        });
}
