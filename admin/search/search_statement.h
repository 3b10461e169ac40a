#pragma once
// The call search's statements, built from the criteria on screen and the window's sort order.
// Pure text: the search window, its count and the command line run them, and the export re-runs
// the search statement, so its lines are written exactly as other readers of call tables expect.
//
// Frozen texts: the select list and join (kSelectLine, the FROM/ON lines), the clause forms
// " AND D.<field>..." and the sort orders below; the table alias D and E.NAME.
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace kvo {
class Database;
}

namespace kvo::admin {

// What the criteria panel holds, as typed. An empty text is no criterion; a date or time text
// that cannot be read is left out silently, as the window has always done.
struct CallCriteria {
    std::optional<QString> ext{}; // hidden value of the chosen subscriber; nullopt: none chosen
    std::optional<QString> co{};  // hidden value of the chosen line
    QString dateFrom{};           // dd.mm.yyyy, as in the date boxes
    QString dateTo{};
    QString timeFrom{}; // hh:mm from a masked box, blanks of the mask included
    QString timeTo{};
    QString longerThan{}; // hh:mm:ss: calls strictly longer than this
    QString cd{};         // connection type, compared whole
    QString dial{};       // dialled number: a part of it, or the whole with dialWhole
    bool dialWhole = false;
};

namespace search {

// How the statement reaches the calls, by what the engine and the call table offer. Either form
// gives the same rows in an order the sort order allows.
struct Access {
    // The call table's trigram table answers the number part (SQLite): LIKE then reads only the
    // calls it names.
    bool numberIndex = false;
    // With numberIndex: so many calls hold the part that walking the sort order's index, the
    // trigram table's calls only a test of each entry, reaches the first rows sooner than reading
    // and sorting every call the trigram table names (SQLite; the statement keeps its LIKE).
    // Judged only for an order whose statement it changes (see accessFor).
    bool broadPart = false;
    // Sorted by subscriber name, subscribers are walked in name order and each one's calls read
    // through the (EXT, DAT_RING) index, so the first rows come without sorting every call
    // (SQLite). Calls of one name come by subscriber number, then date. Not with a number part
    // the index answers that few calls hold: those are read and sorted.
    bool walkByName = false;
    // PostgreSQL: so many calls hold the number part that the server walks the sort order's index
    // and tests each call, rather than fetching and sorting every call its trigram index names:
    // the LIKE is written on D.DIAL||'', which that index cannot serve, and the statement ends in
    // a limit of every row that the planner cannot read, so it plans for the first rows.
    // For the orders whose index follows the calls' storage (record number, date).
    bool serverWalk = false;
    // PostgreSQL: the call table's number counts (common/number_counts.h) are sound and give the
    // count of this number part exactly (a part of three characters the counts answer, with no
    // other criterion): the count reads them instead of the calls.
    bool numberCounts = false;
};

inline const QString kDefaultOrder = QStringLiteral("D.AVT DESCENDING");
inline const QString kSelectLine =
    QStringLiteral("SELECT D.AVT, D.DAT_RING, D.TIM_RING, D.EXT, E.NAME, D.CO, D.DIAL, "
                   "D.DURATION, D.CD");
// The escape character of a number part that holds a LIKE wildcard.
inline constexpr QChar kLikeEscape = QLatin1Char('\\');

// The order by subscriber name: a name's calls by subscriber number, date and record, as the
// walk by name gives them.
inline const QString kNameOrder = QStringLiteral("E.NAME, D.EXT, D.DAT_RING, D.AVT");
// The text behind "ORDER BY " after a click on the title of the column showing field: date and
// time sort together, newest first; the name by kNameOrder; the subscriber by D.EXT, D.DAT_RING;
// any other field ascending by D.<field>. Ties go by the record number (newest first with the
// date, else oldest first), so every engine lists them alike.
QString sortOrderFor(const QString &field);

// What db offers for a search of c on table sorted by order (asks the database: attaches the
// table; with the number index and an order an index serves other than the record number's,
// counts the calls holding the part, up to broadPartCalls(), a few milliseconds; on PostgreSQL,
// for a number part and an order serverWalk serves, counts the part in the newest
// kServerSampleCalls calls, a few milliseconds, and for a part the number counts answer, looks
// at them, building them when due).
Access accessFor(kvo::Database &db, const QString &table, const CallCriteria &c,
                 const QString &order = kDefaultOrder);
// How many of calls calls must hold a part for it to be broad: where reading the calls that hold
// it (each one a look-up and a place in the sort) costs about what walking the order's index
// until a window's first rows are found (calls / holding calls entries) does.
long long broadPartCalls(long long calls);
// How many of the newest calls the server's judgement of a part reads (a few milliseconds), and
// whether a part held by held of sample of them is broad on a table of calls calls (the balance
// of broadPartCalls() at the server's own costs, the sample's share standing for the table's).
inline constexpr long long kServerSampleCalls = 2048;
bool broadOnServer(long long held, long long sample, long long calls);
// A masked time box's text with the mask's inner blanks gone ("8 :30" -> "8:30").
QString squeezeTime(const QString &masked);
// " AND …" per criterion given, in the fixed order; empty when none is. With numberIndex, a
// number part the index answers adds " AND D.AVT IN (…)" of the calls the trigram table names
// behind its LIKE; with testOnly as "+D.AVT IN (…)", which SQLite cannot read the calls by, so
// it walks an index of the order and tests each entry's call number.
QString conditions(const CallCriteria &c, const QString &table = {}, bool numberIndex = false,
                   bool testOnly = false);
// The five lines (four without conditions): select, FROM table, ON, WHERE, ORDER BY order.
// table must already be checked as a call table's plain name.
// With access.walkByName and the order kNameOrder the subscribers are walked instead (see Access).
// With access.broadPart and an order an index serves, the number index only tests (conditions()).
// With access.serverWalk and the record number's or the date's order, the number part's LIKE is
// on D.DIAL||'' and a last line "LIMIT (SELECT 9223372036854775807)" follows (see Access).
QStringList statement(const QString &table, const CallCriteria &c,
                      const QString &order = kDefaultOrder, Access access = {});
// The number of rows statement() gives: COUNT(*) over the same table and conditions. The join
// is left out: it adds no row (EXT is unique in EXT) and conditions name D only.
// With access.numberIndex and the number part the only criterion, the count is the trigram
// table's, which matches exactly as the LIKE for the parts it answers, corrected by the calls
// read directly: those past its mark and those in the change queue (counted from the table, not
// from the trigram table). No call of the table is read otherwise.
// With access.numberCounts and the same criteria, the sum of the number counts of the part.
QStringList countStatement(const QString &table, const CallCriteria &c, Access access = {});

} // namespace search

} // namespace kvo::admin
