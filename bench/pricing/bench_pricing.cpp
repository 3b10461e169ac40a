// Call pricing on a large installation: a call table of a million calls, 10,000 tariff zones,
// 200,000 city directory entries. Measures the per-call pricing with its directory look-ups,
// the tariffication window on a busy month (50,000 calls of one subscriber) and kvo-bill --all
// over the whole table, each beside bare sqlite3 doing the same look-ups with prepared
// statements.
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTime>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "call_list_model.h"
#include "data_module.h"
#include "database.h"
#include "database_lookups.h"
#include "program_state.h"
#include "rating_book.h"
#include "schema.h"
#include "tfanaliz.h"
#include "twcombo.h"

using namespace std::chrono;
namespace fs = std::filesystem;
using namespace kvo::admin;

namespace {

// Subscriber whose calls `build` makes every 20th row of DIAL (50,000 of a million), so the window
// is measured on its month.
constexpr int kBusyExt = 100;
// Number of calls priced one at a time in each per-call pass. The median of these timings is what
// gets reported.
constexpr int kSample = 20000;

// Elapsed wall time since `t`, in fractional milliseconds from the steady clock.
double msSince(steady_clock::time_point t) {
    return duration<double, std::milli>(steady_clock::now() - t).count();
}

// Runs a statement that returns no rows. On failure it prints the engine's message, or "?" when
// there is none, with the SQL, and ends the process.
void exec(sqlite3 *db, const std::string &sql) {
    char *err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n%s\n", err ? err : "?", sql.c_str());
        std::exit(1);
    }
}

// Opens read-write without SQLITE_OPEN_CREATE, so the file must already exist; a missing file ends
// the process.
sqlite3 *openFile(const std::string &path) {
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    return db;
}

// Each table filled through one transaction on a direct connection to its file.
void fill(const std::string &base, const char *table, const std::string &insert) {
    // The DAT file was made by `createInstallationTables` in `build`; the open flags here would
    // not create it.
    sqlite3 *db = openFile(base + "/" + table + ".DAT");
    exec(db, "BEGIN IMMEDIATE");
    exec(db, insert);
    exec(db, "COMMIT");
    sqlite3_close(db);
}

// Recursive CTE yielding rows i = 1..n; e.g. `upTo(4)` gives 1, 2, 3, 4. Each insert below selects
// from it.
std::string upTo(long n) {
    return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(n) + ")\n";
}

// Creates every table, fills them with generated rows, then reopens the base through the engine.
void build(const std::string &base, long calls) {
    {
        // Scoped so this engine is gone before the files are written over direct connections.
        kvo::Database engine(base);
        kvo::createInstallationTables(engine);
    }
    fill(base, "CONTRA",
         "INSERT INTO CONTRA (CNTR, NAME) " + upTo(4) + "SELECT i, 'Оператор ' || i FROM n");
    fill(base, "CO",
         "INSERT INTO CO (CO, NAME, CNTR) " + upTo(16) +
             "SELECT printf('%02d', i), 'Линия ' || i, 1 + i % 4 FROM n");
    // Four system rows and 9,996 zones of three to five digits spread over the carriers.
    fill(base, "TARIF",
         "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) " + upTo(10000) +
             "SELECT CASE WHEN i <= 4 THEN '00000' ELSE CAST(300 + i AS TEXT) END, "
             "CASE WHEN i <= 4 THEN i ELSE 1 + i % 4 END, "
             "CASE WHEN i <= 4 THEN 'Местные соединения' ELSE 'Зона ' || i END, "
             "CASE WHEN i <= 4 THEN 0.5 ELSE 0.5 + (i % 700) / 100.0 END, "
             "CASE WHEN i <= 4 THEN 1 ELSE 0 END FROM n");
    // 200,000 city entries, numbers 2000001 to 2200000.
    fill(base, "PHONE",
         "INSERT INTO PHONE (PHONE, OFFICE, FIO, NP, UL, DOM, KV) " + upTo(200000) +
             "SELECT CAST(2000000 + i AS TEXT), 'Организация ' || i, 'Фамилия ' || (i % 997), "
             "'Москва', 'Улица ' || (i % 300), CAST(i % 90 AS TEXT), CAST(i % 200 AS TEXT) FROM n");
    // 2,000 contacts at every 50th number from 2000050, all inside the PHONE range, so a number
    // can be in both.
    fill(base, "BOOK",
         "INSERT INTO BOOK (DIAL, FIO, NP, UL, DOM, KV) " + upTo(2000) +
             "SELECT CAST(2000000 + i * 50 AS TEXT), 'Контакт ' || i, 'Москва', 'Тверская', "
             "CAST(i % 40 AS TEXT), CAST(i % 90 AS TEXT) FROM n");
    // Subscribers 100 to 599.
    fill(base, "EXT",
         "INSERT INTO EXT (EXT, NAME) " + upTo(500) + "SELECT 99 + i, 'Отдел ' || i FROM n");
    // Every 20th call is subscriber 100's (50,000 in a million); a quarter each long distance,
    // city directory numbers, incoming and other local numbers, for every subscriber.
    fill(base, "DIAL",
         "INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD) " + upTo(calls) +
             "SELECT date('2024-01-01', '+' || (i * 31 / " + std::to_string(calls) +
             ") || ' days'), time(i % 86400, 'unixepoch'), "
             "CASE WHEN i % 20 = 0 THEN 100 ELSE 101 + i % 499 END, printf('%02d', 1 + i % 16), "
             "CASE (i / 20) % 4 WHEN 0 THEN '8' || CAST(301 + i % 9996 AS TEXT) || "
             "substr(CAST(10000000 + i AS TEXT), 2, 7) "
             "WHEN 1 THEN CAST(2000000 + (i * 7) % 250000 AS TEXT) "
             "WHEN 2 THEN 'In' || CAST(3000000 + i % 999999 AS TEXT) "
             "ELSE CAST(5000000 + i % 999999 AS TEXT) END, "
             "time(1 + i % 1800, 'unixepoch'), NULL FROM n");
    // Attach everything once through the engine: it makes the indexes its readers need.
    kvo::Database engine(base);
    // A COUNT on each table makes the engine attach it; the result is discarded.
    for (const char *t : {"DIAL", "CO", "TARIF", "BOOK", "PHONE", "CONTRA", "EXT"})
        engine.queryValue(std::string("SELECT COUNT(*) FROM ") + t);
}

// One call's text columns as read by `sampleCalls`; a NULL column arrives as an empty string.
struct Call {
    std::string co, dial, duration;
};

// First `n` rows of DIAL in AVT order, read over a direct connection.
std::vector<Call> sampleCalls(const std::string &base, int n) {
    sqlite3 *db = openFile(base + "/DIAL.DAT");
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "SELECT CO, DIAL, DURATION FROM DIAL ORDER BY AVT LIMIT ?", -1, &st,
                       nullptr);
    sqlite3_bind_int(st, 1, n);
    std::vector<Call> r;
    while (sqlite3_step(st) == SQLITE_ROW) {
        auto t = [st](int c) {
            auto p = reinterpret_cast<const char *>(sqlite3_column_text(st, c));
            return std::string(p ? p : "");
        };
        r.push_back({t(0), t(1), t(2)});
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return r;
}

// The same look-ups with statements prepared once: the floor the engine wrapper is held to.
class BarePricer {
public:
    // An in-memory main database with the four DAT files attached under their own table names, so
    // the queries name tables as the engine does.
    explicit BarePricer(const std::string &base) {
        sqlite3_open(":memory:", &db_);
        for (const char *t : {"CO", "TARIF", "BOOK", "PHONE"})
            exec(db_, "ATTACH '" + base + "/" + t + ".DAT' AS " + t);
        // All five statements are prepared once and reused for every call through bind, step and
        // reset.
        prep(carrier_, "SELECT CNTR FROM CO WHERE CO=?");
        prep(local_, "SELECT TS FROM TARIF WHERE SYS=1 AND CNTR=?");
        prep(sign_, "SELECT SIGN, TS, ZONE FROM TARIF WHERE SYS=0 AND CNTR=? AND SIGN=?");
        prep(book_, "SELECT * FROM BOOK WHERE DIAL=?");
        prep(phone_, "SELECT * FROM PHONE WHERE PHONE=?");
    }
    // Statements are finalized before the connection is closed.
    ~BarePricer() {
        for (sqlite3_stmt *s : {carrier_, local_, sign_, book_, phone_})
            sqlite3_finalize(s);
        sqlite3_close(db_);
    }
    // Returns the cost in ten-thousandths (a checksum, not a display).
    long long price(const Call &c) {
        // Carrier of the call's line, or 0 when the line is unknown.
        const long long cntr = firstInt(carrier_, c.co);
        sqlite3_bind_int64(local_, 1, cntr);
        // Local rate of the carrier from its SYS=1 row, scaled to ten-thousandths. It stays the
        // price when no zone sign matches; with no row it is 0.
        long long rate = step(local_) ? llround(sqlite3_column_double(local_, 0) * 10000) : 0;
        sqlite3_reset(local_);
        // Looks up a zone by sign within the carrier; a hit replaces `rate`. The statement is
        // reset on both outcomes so it can be bound again.
        auto trySign = [&](const std::string &s) {
            sqlite3_bind_int64(sign_, 1, cntr);
            sqlite3_bind_text(sign_, 2, s.c_str(), -1, SQLITE_TRANSIENT);
            const bool hit = step(sign_);
            if (hit)
                rate = llround(sqlite3_column_double(sign_, 1) * 10000);
            sqlite3_reset(sign_);
            return hit;
        };
        const std::string &n = c.dial;
        // Long-distance numbers try prefixes of the number after the '8', longest first, and stop
        // at the first zone found.
        if (!n.empty() && n[0] == '8') {
            // Worked example with '83810000080': `len` is 10, so the prefixes tried are '381000',
            // '38100', '3810' and then '381'. '381' is zone row 81, with carrier 1 + 81 % 4 = 2.
            // Line '01' also has carrier 1 + 1 % 4 = 2, so the zone is found and the rate becomes
            // 1.31 → 13100.
            const long len = static_cast<long>(n.size()) - 1;
            for (int k = 4; k <= 7; ++k)
                if (len - k > 0 && trySign(n.substr(1, len - k)))
                    break;
        } else if (n.rfind("In", 0) == 0) {
            // Incoming calls, marked by a leading "In", cost nothing.
            rate = 0;
        } else {
            // Other numbers are tried whole as a sign; usually no zone matches and the local rate
            // stays.
            trySign(n);
        }
        // PHONE is asked only when BOOK has no row for the number.
        if (!lookup(book_, n))
            lookup(phone_, n);
        // Reads "HH:MM:SS" by fixed offsets 0, 3 and 6.
        const int h = std::atoi(c.duration.c_str()), m = std::atoi(c.duration.c_str() + 3),
                  s = std::atoi(c.duration.c_str() + 6);
        // Integer cost in ten-thousandths, truncated. For '00:01:21' at 13100 this is 81 × 13100 /
        // 60 = 17685.
        return (h * 3600 + m * 60 + s) * rate / 60;
    }

private:
    // A statement that fails to prepare ends the process with the engine's message.
    void prep(sqlite3_stmt *&st, const char *sql) {
        if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db_));
            std::exit(1);
        }
    }
    static bool step(sqlite3_stmt *st) { return sqlite3_step(st) == SQLITE_ROW; }
    // First column as an integer, or 0 when there is no row. SQLITE_TRANSIENT has sqlite copy the
    // key before the call returns.
    static long long firstInt(sqlite3_stmt *st, const std::string &key) {
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        const long long v = step(st) ? sqlite3_column_int64(st, 0) : 0;
        sqlite3_reset(st);
        return v;
    }
    // Only the presence of a row is reported; the row itself is not read.
    static bool lookup(sqlite3_stmt *st, const std::string &key) {
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        const bool hit = step(st);
        sqlite3_reset(st);
        return hit;
    }
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *carrier_ = nullptr, *local_ = nullptr, *sign_ = nullptr, *book_ = nullptr,
                 *phone_ = nullptr;
};

// Every zone and local rate gets a day price on working days 08:00-20:00 and a second price from
// 16 January: time-of-day prices and history on every call.
void addRatingRules(const std::string &base) {
    {
        // Scoped so the engine closes before the two files are written directly.
        kvo::Database engine(base);
        kvo::createRatingTables(engine);
    }
    // TARIF is attached as T so both inserts copy every zone and local row from it.
    auto fillFrom = [&base](const char *table, const std::string &insert) {
        sqlite3 *db = openFile(base + "/" + table + ".DAT");
        exec(db, "ATTACH '" + base + "/TARIF.DAT' AS T");
        exec(db, "BEGIN IMMEDIATE");
        exec(db, insert);
        exec(db, "COMMIT");
        sqlite3_close(db);
    };
    // Two prices per TARIF row: one with no start date, and one from 2024-01-16 that is 0.1
    // higher.
    fillFrom("TARIFP", "INSERT INTO TARIFP (SIGN, CNTR, DFROM, TS) "
                       "SELECT SIGN, CNTR, NULL, TS FROM T.TARIF UNION ALL "
                       "SELECT SIGN, CNTR, '2024-01-16', TS + 0.1 FROM T.TARIF");
    // 28800 and 72000 seconds are 08:00 and 20:00. Each row gets a period before and after 16
    // January, 0.2 and 0.3 above the base rate.
    fillFrom("TARIFT", "INSERT INTO TARIFT (SIGN, CNTR, DFROM, DAYS, TFROM, TTO, TS) "
                       "SELECT SIGN, CNTR, NULL, 31, 28800, 72000, TS + 0.2 FROM T.TARIF UNION ALL "
                       "SELECT SIGN, CNTR, '2024-01-16', 31, 28800, 72000, TS + 0.3 FROM T.TARIF");
}

// Takes a copy and sorts it. An even count gives the upper of the two middle values; empty gives
// 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Peak resident memory in whole MB from the kB figure on the VmHWM line; -1 when the line is not
// found.
long peakRssMb() {
    std::ifstream f("/proc/self/status");
    std::string key;
    long kb = 0;
    while (f >> key)
        if (key == "VmHWM:" && f >> kb)
            return kb / 1024;
    return -1;
}

} // namespace

int main(int argc, char **argv) {
    // Call count from the first argument, a million by default.
    const long calls = argc > 1 ? std::atol(argv[1]) : 1000000;
    // Without an X11 or Wayland display, Qt is made to run off screen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The process id keeps concurrent runs in separate directories.
    const fs::path dir =
        fs::temp_directory_path() / ("kvo-bench-pricing-" + std::to_string(getpid()));
    fs::create_directories(dir / "Base");
    fs::create_directories(dir / "Temp");
    std::ofstream(dir / "Kvo_main.ini") << "[MAIN]\r\nActive=DIAL\r\n[Tarifikator]\r\nMkod=8\r\n";
    // All DAT files live in Base, beside the ini written above.
    const std::string base = (dir / "Base").string();

    auto t = steady_clock::now();
    // Build time includes the engine's reopening and attaching at the end of `build`.
    build(base, calls);
    std::printf("built %ld calls, 10000 zones, 200000 city entries in %.0f ms\n", calls,
                msSince(t));

    // The window on the busy subscriber's month, off screen.
    qputenv("KVO_PROGRAM_DIR", (dir.string() + "/").c_str());
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // QApplication keeps a reference to its argument count, so it must outlive `app`. A count of 1
    // passes only the program name, not the call count.
    int qargc = 1;
    QApplication app(qargc, argv);
    initProgramState();
    loadActiveTable();
    dm().connectBase();
    double fillMs = 0, priceMs = 0;
    int listed = 0;
    {
        auto *w = new TFanaliz;
        w->resize(1000, 700);
        w->show();
        // The window is shown and its pending events handled before the clock starts.
        QApplication::processEvents();
        auto *c = w->findChild<TWCombo *>(QStringLiteral("Cext"));
        // Selects the busy subscriber by finding its number among the combo's hidden items.
        c->setCurrentIndex(static_cast<int>(c->HideItems().indexOf(QString::number(kBusyExt))));
        QElapsedTimer e;
        e.start();
        // `fillMs` covers only the click until it returns with the list filled.
        w->findChild<QPushButton *>(QStringLiteral("Banaliz"))->click();
        fillMs = static_cast<double>(e.nsecsElapsed()) / 1e6;
        // Rows listed for the subscriber, read before pricing finishes.
        listed = w->list().rowCount();
        // Pricing goes on after the click returns. The loop blocks for events until the window
        // reports it done, and `priceMs` is the time after the fill.
        while (w->pricing())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        priceMs = static_cast<double>(e.nsecsElapsed()) / 1e6 - fillMs;
        delete w;
    }
    // VmHWM is a high-water mark, so deleting the window does not lower it. The figure also
    // includes building the tables.
    const long peak = peakRssMb();
    std::printf("window, subscriber %d: %d calls listed in %.0f ms (target 1000: %s), priced in "
                "%.0f ms (target 10000: %s), peak memory %ld MB (target 300: %s)\n",
                kBusyExt, listed, fillMs, fillMs <= 1000 ? "met" : "MISSED", priceMs,
                priceMs <= 10000 ? "met" : "MISSED", peak, peak < 300 ? "met" : "MISSED");

    // Per call: the pricing code with its look-ups, and bare sqlite3. First as a window or an
    // alert prices (every look-up for every call), then as kvo-bill does (a line's carrier and
    // a carrier's local rate read once per run).
    const std::vector<Call> sample = sampleCalls(base, kSample);
    std::vector<double> everyCall, ours, bare;
    {
        kvo::Database db(base);
        // The first pass (`keep` false) asks every look-up for every call into `everyCall`. The
        // second keeps the run's answers and goes into `ours`.
        for (const bool keep : {false, true}) {
            DatabaseLookups lookups(db);
            if (keep)
                lookups.keepRunAnswers();
            Tariffication run(lookups);
            TarifSettings settings;
            for (const Call &c : sample) {
                // Date and time are left empty here; only the line, number and duration reach the
                // pricing.
                CallRow row =
                    listedCall(QString::fromStdString(c.co), {}, {}, QString::fromStdString(c.dial),
                               QString::fromStdString(c.duration));
                // Only `priceRow` is timed, not building the row.
                auto s = steady_clock::now();
                run.priceRow(row, settings);
                (keep ? ours : everyCall)
                    .push_back(duration<double, std::micro>(steady_clock::now() - s).count());
            }
        }
        BarePricer b(base);
        // Summing the bare prices makes each result used; a zero sum is reported.
        long long sum = 0;
        for (const Call &c : sample) {
            auto s = steady_clock::now();
            sum += b.price(c);
            bare.push_back(duration<double, std::micro>(steady_clock::now() - s).count());
        }
        if (sum == 0)
            std::printf("(bare checksum 0)\n");
    }
    // Ratios are against the bare median. A zero bare median would make them infinite.
    const double mo = median(ours), mb = median(bare), me = median(everyCall);
    std::printf("one call with its look-ups, median of %d: %.1f us; bare sqlite3 %.1f us (x%.1f); "
                "every look-up for every call %.1f us (x%.1f)\n",
                kSample, mo, mb, mo / mb, me, me / mb);

    // kvo-bill --all over the whole table, and bare sqlite3 over the same calls.
    t = steady_clock::now();
    // `KVO_BILL` is joined to the adjacent literals at compile time, and both paths are
    // single-quoted for the shell. The bill's output is discarded.
    const std::string cmd = "'" KVO_BILL "' '" + dir.string() + "' --all > /dev/null";
    // `std::system` returns a wait status; `WEXITSTATUS` below extracts the exit code.
    const int rc = std::system(cmd.c_str());
    const double billMs = msSince(t);
    // Every row of DIAL, in AVT order.
    const std::vector<Call> all = sampleCalls(base, static_cast<int>(calls));
    t = steady_clock::now();
    {
        // The bare pricer is built inside the timed span, so opening, attaching and preparing
        // count against it.
        BarePricer b(base);
        for (const Call &c : all)
            b.price(c);
    }
    const double bareMs = msSince(t);
    std::printf("kvo-bill --all: %ld calls in %.1f s, %.0f calls/s (status %d); bare sqlite3 "
                "%.0f calls/s (x%.1f)\n",
                calls, billMs / 1000, calls / (billMs / 1000), WEXITSTATUS(rc),
                calls / (bareMs / 1000), billMs / bareMs);

    // The same with time-of-day prices and a price history on every zone, read once per run.
    addRatingRules(base);
    std::vector<double> rated;
    {
        kvo::Database db(base);
        DatabaseLookups lookups(db);
        lookups.keepRunAnswers();
        // `run` keeps a pointer to `book`. `book` is declared first, so it is destroyed after
        // `run`.
        const RatingBook book = loadRatingBook(db);
        Tariffication run(lookups);
        run.setRatingBook(&book);
        TarifSettings settings;
        int i = 0;
        for (const Call &c : sample) {
            // Both prices of the history and both periods of the day.
            const QString day = i % 2 ? QStringLiteral("2024-01-10") : QStringLiteral("2024-01-20");
            // Steps almost an hour per call, so times fall inside and outside 08:00–20:00. For
            // example, call 1 is at 01:00:07 and call 10 at 10:01:10.
            const QString time = QTime(0, 0).addSecs((i * 3607) % 86400).toString(Qt::ISODate);
            ++i;
            CallRow row =
                listedCall(QString::fromStdString(c.co), day, time, QString::fromStdString(c.dial),
                           QString::fromStdString(c.duration));
            auto s = steady_clock::now();
            run.priceRow(row, settings);
            rated.push_back(duration<double, std::micro>(steady_clock::now() - s).count());
        }
    }
    const double mr = median(rated);
    std::printf("one call with time-of-day prices and history, median of %d: %.1f us; per-second "
                "pricing %.1f us (x%.2f)\n",
                kSample, mr, mo, mr / mo);
    t = steady_clock::now();
    // The same command as before, now billing with the rating tables filled.
    const int rcRated = std::system(cmd.c_str());
    const double ratedMs = msSince(t);
    // The last figure repeats the earlier run's rate for comparison.
    std::printf("kvo-bill --all with time-of-day prices and history: %ld calls in %.1f s, %.0f "
                "calls/s (status %d); per-second %.0f calls/s\n",
                calls, ratedMs / 1000, calls / (ratedMs / 1000), WEXITSTATUS(rcRated),
                calls / (billMs / 1000));

    // The arithmetic alone over a million calls: today's cost and running total, and the rating
    // of the price in force with its periods.
    {
        using namespace kvo::admin::rating;
        // Two prices: the first applies from the start, the second from 16 January.
        std::vector<Price> history(2);
        history[0].perMinute = kvo::Money::parse("1.35");
        history[0].periods = {{kWorkingDays, 28800, 72000, kvo::Money::parse("2.10")}};
        // The copy brings the daytime period along; only the start date and per-minute price are
        // changed after it.
        history[1] = history[0];
        history[1].from = QDate(2024, 1, 16);
        history[1].perMinute = kvo::Money::parse("1.45");
        const Calendar calendar({QDate(2024, 1, 1), QDate(2024, 1, 7)});
        const QDate first(2024, 1, 1);
        constexpr int kCalls = 1000000;
        kvo::Money plain, ruled;
        auto s = steady_clock::now();
        for (int k = 0; k < kCalls; ++k)
            plain = kvo::addCostOfSeconds(plain, history[0].perMinute, k % 3600);
        const double plainMs = msSince(s);
        s = steady_clock::now();
        for (int k = 0; k < kCalls; ++k) {
            // Days cycle through January, so `priceOn` selects each history entry on its own side
            // of the 16th.
            const QDate day = first.addDays(k % 31);
            const Price *p = priceOn(history, day);
            // Times step 37 seconds per call, so the daytime period is entered and left.
            rateCall(*p, calendar, {day, (k * 37) % 86400}, 0, k % 3600, {}, ruled);
        }
        const double ruledMs = msSince(s);
        std::printf(
            "rating arithmetic, %d calls: per-second %.0f ns/call, time-of-day with history "
            "%.0f ns/call\n",
            kCalls, plainMs * 1e6 / kCalls, ruledMs * 1e6 / kCalls);
    }

    // The base is disconnected before its directory is removed.
    dm().disconnectBase();
    fs::remove_all(dir);
    return 0;
}
