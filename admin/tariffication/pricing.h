#pragma once
// Call pricing: from a call's external line, dialled number and duration, the tariff zone, the
// cost and the running total of a run. Plain C++ over Qt Core: the window steps through it one
// call at a time, kvo-bill runs it without a display.
//
// Contract:
// - Statements are built here, once, as lines of the system's dialect with their values apart
//   (Lookup); a LookupRunner runs them (the main window's queries in the program, a connection
//   of its own in the tools, where each is prepared once and run with each call's values).
// - Money is kvo::Money from the first reading of TS to the total; no double anywhere.
// - Errors: every look-up that fails has been reported by its runner when it comes back empty
//   (std::nullopt). Pricing stops at the first failure: the call keeps zone "Местные", cost 0,
//   and the total is unchanged. A cost outside the money range counts as a failed look-up and
//   is reported through the runner.
//
// Frozen names: the zone texts "Местные" and "Входящие", the marker "In" of incoming calls, the
// keys Mkod, DelayYes, DelaySec of section Tarifikator.
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Core (no Qt)
#include "database.h" // SqlValue
#include "money.h"

#include "installation.h" // TarifSettings
#include "rating_book.h"

namespace kvo::admin {

// How long a look-up's result is wanted. Passing: read and let go (the line check and the
// directory texts). Kept: the runner may keep the result open until the next kept look-up (the
// carrier, rate and zone look-ups; the program shows the last of them). Where each runs is the
// runner's business.
enum class LookupUse { Passing, Kept };

// The first row of a result, by field name (letter case ignored).
struct LookupRow {
    bool found = false;
    QStringList names;
    QStringList values;
    QString field(const QString &name) const;
    QString value(int col) const {
        return col >= 0 && col < values.size() ? values[col] : QString();
    }
};

// A look-up's statement with its values apart: lines of the dialect (UTF-8, joined by line
// breaks) in which each "?" stands for the next value.
struct Lookup {
    std::string_view sql; // a text that outlives the look-up: a literal
    std::vector<kvo::SqlValue> values;
    // Asked again for every call, of a few lines and carriers: the carrier of a line and a
    // carrier's local rate (DatabaseLookups::keepRunAnswers).
    bool perLine = false;
    // A carrier's zone by its signature: [carrier], {signature} (see allZonesStatement).
    bool zone = false;
    // The lines with the values written in as literals, as text() and raw() below write them:
    // the statement as the error log names it and the main window's queries run it.
    QStringList statement() const;

    // {x}: the text as a quoted literal, NULL when empty.
    static kvo::SqlValue text(const QString &x);
    // [x]: a number as written (blanks around it dropped), NULL for anything else.
    static kvo::SqlValue raw(const QString &x);

private:
    // One line with its marks replaced from values[next] on, literals and comments kept.
    void appendWithLiterals(QStringList &out, std::string_view line, std::size_t &next) const;
};

class LookupRunner {
public:
    virtual ~LookupRunner() = default;
    // Runs the statement and reads its first row. On failure the runner reports it (error log and
    // notice in the program, stderr in the tools) and returns std::nullopt.
    virtual std::optional<LookupRow> firstRow(LookupUse use, const QStringList &statement) = 0;
    // The same for a statement with its values apart, which a runner may prepare once and run
    // again with other values; by default it runs lookup.statement() through firstRow.
    virtual std::optional<LookupRow> lookUp(LookupUse use, const Lookup &lookup) {
        return firstRow(use, lookup.statement());
    }
    // Reports a failure that is not the engine's, the way a failed statement is reported.
    virtual void report(const QString &message, const QString &statement) = 0;
};

inline constexpr int kMaxDelaySec = 1000;

// The zone names pricing gives.
QString localZone();    // "Местные"
QString incomingZone(); // "Входящие"

namespace pricing {
// The look-ups of pricing, each as a Lookup and as its statement (Lookup::statement).
// "SELECT COUNT(CO) FROM CO" / "WHERE CO=" {line}
Lookup lineExistsLookup(const QString &line);
QStringList lineExistsStatement(const QString &line);
// "SELECT CNTR FROM CO" / "WHERE CO=" {line}
Lookup carrierOfLineLookup(const QString &line);
QStringList carrierOfLineStatement(const QString &line);
// "SELECT TS FROM TARIF" / "WHERE SYS=1 AND CNTR=" [carrier]
Lookup localRateLookup(const QString &carrier);
QStringList localRateStatement(const QString &carrier);
// "SELECT SIGN, TS, ZONE FROM TARIF" / "WHERE SYS=0 AND CNTR=" [carrier] " AND SIGN=" {sign}
Lookup signatureLookup(const QString &carrier, const QString &signature);
QStringList signatureStatement(const QString &carrier, const QString &signature);
// Every zone row, for a run that keeps its answers: the signature look-up's columns after CNTR.
std::string_view allZonesStatement();
// Phone book and city directory look-ups of the main window.
Lookup bookInfoLookup(const QString &number);
QStringList bookInfoStatement(const QString &number);
Lookup cityInfoLookup(const QString &number);
QStringList cityInfoStatement(const QString &number);
// A period's day ("dd.mm.yyyy", as the period dialog and the tools give it) as a date literal,
// NULL when it is no such day.
QString periodDateLiteral(const QString &day);
// The calls of one subscriber in a table, newest first; each bound of the period ("dd.mm.yyyy")
// applies when it is set. table must be a checked call table name.
QStringList callListStatement(const QString &table, const QString &ext, const QString &begin,
                              const QString &end);
// The carrier's name for a line, shown by the detail dialog.
QStringList carrierNameStatement(const QString &line);
// The subscribers a bill may be asked for.
QStringList subscriberListStatement();
} // namespace pricing

// The number to price: every "P", then "W", then "~" removed, then blanks at both ends.
QString CleanNumber(const QString &dialled);

// Seconds of a duration text "h:mm:ss" (a time of day: hours 0..23); anything else is 0.
int durationSeconds(const QString &duration);

// True when the line is in the external lines directory; false when it is not. std::nullopt
// when the count failed (reported).
std::optional<bool> LineExists(LookupRunner &db, const QString &line);
// The line's carrier number as text, "" when the line is missing; nullopt on failure.
std::optional<QString> CarrierOfLine(LookupRunner &db, const QString &line);
// The carrier's local rate, 0 without a system row; nullopt on failure (or a TS that is not
// money, reported).
std::optional<Money> LocalRate(LookupRunner &db, const QString &carrier);

struct PricedCall {
    bool ok = true; // false: a look-up failed (reported); the call is not priced
    QString zone;
    Money cost;
    QString costText;      // the cost in the regional currency format, two decimals
    bool ruled = false;    // priced by the zone's rating rules (TARIFP), not by TARIF's TS
    rating::Rating rating; // how, when ruled
};

// Prices one call and adds its cost to total. settings are the values in force for this call.
PricedCall PriceCall(LookupRunner &db, const QString &number, const QString &duration,
                     const QString &carrier, Money &total, const TarifSettings &settings,
                     const QLocale &locale = QLocale());

// The rating rules of a run and the call's start, for the overload below.
struct RatingContext {
    const RatingBook *book = nullptr; // nullptr or empty: the per-second pricing
    rating::Moment start;
    rating::Options options;
};

// The same, and a zone with prices in the book is rated by the price in force on the call's
// date (blocks after the free seconds, fee, minimum, period at the start). A zone without
// prices in the book, or with none in force yet on that date, is priced as above.
PricedCall PriceCall(LookupRunner &db, const QString &number, const QString &duration,
                     const QString &carrier, Money &total, const TarifSettings &settings,
                     const RatingContext &context, const QLocale &locale = QLocale());

// The call's start from the texts of its row (DAT_RING "yyyy-mm-dd" or "dd.mm.yyyy", TIM_RING
// "h:mm:ss"); an invalid date when the text is not one.
rating::Moment callStart(const QString &date, const QString &time);

struct DirectoryInfo {
    bool ok = true; // false: a look-up failed (reported)
    QString text;   // "" when neither directory knows the number
    int icon = 0;   // 2 phone book, 1 city directory, 0 none
};
// Phone book first, then the city directory, for the number as given.
DirectoryInfo directoryInfo(LookupRunner &db, const QString &number);

// One listed call of a run.
struct CallRow {
    QString co, date, time, dial, duration; // as listed; dial "-" when empty
    bool priced = false;
    bool notPriceable = false; // no line code: never priced, not in the total
    QString cost, zone, info;  // empty until priced
    int icon = 0;
    Money costValue;
    bool ruled = false; // priced by the zone's rating rules
    rating::Rating rating;
};

inline const QString kNoDial = QStringLiteral("-");

// A call as the list shows it before pricing: an empty dialled number becomes "-".
CallRow listedCall(const QString &co, const QString &date, const QString &time, const QString &dial,
                   const QString &duration);

// The pricing of one run: the running total and the calls' rows, priced in list order.
class Tariffication {
public:
    explicit Tariffication(LookupRunner &db) : db_(db) {}

    enum class LinesCheck { AllPresent, Missing, Failed };
    // LineExists once per distinct non-empty line code. Missing: lastMissingLine() names the
    // last such line in list order.
    LinesCheck checkLines(const std::vector<CallRow> &rows);
    const QString &lastMissingLine() const { return missingLine_; }

    // Prices one row with the settings given and fills its directory text, lower-cased;
    // false when a look-up failed (the run must stop).
    bool priceRow(CallRow &row, const TarifSettings &settings, const QLocale &locale = QLocale());

    // The rating rules the following rows are priced with; nullptr (the default) for none.
    // The book must outlive the run.
    void setRatingBook(const RatingBook *book, rating::Options options = {}) {
        book_ = book;
        options_ = options;
    }

    Money total() const { return total_; }
    int notPriced() const { return notPriced_; }
    void reset();

private:
    LookupRunner &db_;
    const RatingBook *book_ = nullptr;
    rating::Options options_;
    Money total_;
    int notPriced_ = 0;
    QString missingLine_;
};

// Which rule priced a call, for the detail dialog: "" when it was priced per second by TARIF;
// else the parts that applied ("блок 60/60", "плата за соединение 0,10", "минимум 0,50",
// "период 08:00-20:00", "разбит по периодам", "цена с 10.05.2024"), joined by "; ", amounts in
// the locale's form, always the price per minute last.
QString ruleText(const CallRow &row, const QLocale &locale = QLocale());

// The notices of a run.
QString missingLineNotice(const QString &line);
QString notPricedNotice(int count);

} // namespace kvo::admin
