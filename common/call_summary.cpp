#include "call_summary.h"

#include "call_changes.h"
#include "sql_dialect.h"
#include "sqlite_raw.h"
#include "text_util.h"

#include <sqlite3.h>

#include <functional>
#include <set>
#include <stdexcept>

namespace kvo::summary {

namespace {

using sqlite_raw::rows;
using sqlite_raw::run;

// One column of a summary's key: its name, its type on each engine, and the value a call gives
// it. NULL has no place in a key: a summary either leaves out the calls without its group
// column (they join no subscriber or line), or keeps them under "" (no day, no number), which
// no period, day or code matches, as NULL matches none.
struct KeyColumn {
    const char *name;
    const char *type;   // SQLite
    const char *pgType; // PostgreSQL
};

struct Dim {
    const char *suffix;         // after the table's name
    std::vector<KeyColumn> key; // in the order of the primary key
    const char *required;       // the call column a row needs, or nullptr
};

const std::vector<Dim> &dims() {
    static const KeyColumn ext{"EXT", "INTEGER", "bigint"}, co{"CO", "TEXT", "text COLLATE \"C\""},
        p{"P", "TEXT", "text COLLATE \"C\""}, day{"DAY", "TEXT", "text COLLATE \"C\""};
    static const std::vector<Dim> d = {
        // The day second: a period of a subscriber or line is one range of the key.
        {"$SUME", {ext, day, p}, "EXT"},
        {"$SUMC", {co, day, p}, "CO"},
        {"$SUMD", {day, p}, nullptr},
        // The subscriber's calls of the whole table, for the charts without a period.
        {"$SUMX", {ext, p}, "EXT"},
    };
    return d;
}

std::string q(const std::string &name) {
    return "\"" + name + "\"";
}

// The value a call (columns prefixed by r, "NEW." or "D.") gives a key column.
std::string keyValue(const std::string &column, const std::string &r, bool pg) {
    if (column == "P")
        return pg ? "coalesce(substr(" + r + "dial::text,1," + std::to_string(kPrefixLength) +
                        "),'')"
                  : "IFNULL(substr(" + r + "DIAL,1," + std::to_string(kPrefixLength) + "),'')";
    if (column == "DAY")
        return pg ? "coalesce(" + r + "dat_ring::text,'')" : "IFNULL(" + r + "DAT_RING,'')";
    return r + (pg ? lowerAscii(column) : column);
}

std::string keyList(const Dim &dim, bool pg) {
    std::string out;
    for (const KeyColumn &k : dim.key)
        out += (out.empty() ? "" : ", ") + (pg ? lowerAscii(k.name) : std::string(k.name));
    return out;
}

// "EXT = <value> AND P = <value> AND ..." for the row of a call.
std::string keyMatch(const Dim &dim, const std::string &r, bool pg) {
    std::string out;
    for (const KeyColumn &k : dim.key)
        out += std::string(out.empty() ? "" : " AND ") + (pg ? lowerAscii(k.name) : k.name) +
               " = " + keyValue(k.name, r, pg);
    return out;
}

std::string keyValues(const Dim &dim, const std::string &r, bool pg) {
    std::string out;
    for (const KeyColumn &k : dim.key)
        out += (out.empty() ? "" : ", ") + keyValue(k.name, r, pg);
    return out;
}

// What one call adds to a summary row, as expressions over its columns.
struct RowValues {
    std::string seconds, odd, cost4, costed;
};

// ---- SQLite -------------------------------------------------------------------------------

// Only the strict form is added up here; any other duration is counted in ODD, and a chart
// over minutes that meets one reads the call table.
constexpr const char *kStrictGlob = "'[0-9][0-9]:[0-5][0-9]:[0-5][0-9]'";

RowValues sqliteRow(const std::string &r) {
    const std::string d = r + "DURATION";
    return {"CASE WHEN " + d + " GLOB " + kStrictGlob + " THEN substr(" + d + ",1,2)*3600+substr(" +
                d + ",4,2)*60+substr(" + d + ",7,2) ELSE 0 END",
            "(" + d + " IS NOT NULL AND NOT " + d + " GLOB " + kStrictGlob + ")",
            "IFNULL(CAST(round(" + r + "COST*10000) AS INTEGER),0)", "(" + r + "COST IS NOT NULL)"};
}

std::string required(const Dim &dim, const std::string &r, bool pg) {
    return dim.required
               ? r + (pg ? lowerAscii(dim.required) : std::string(dim.required)) + " IS NOT NULL"
               : std::string("TRUE");
}

// The summaries hold the calls up to their mark (call_changes.h): newer ones are added in one
// go before the summaries are read (catchUp), so a stored call costs no more than before; the
// changes of calls at or below it come from the change queue.
constexpr call_changes::Reader kReader = call_changes::Reader::Summaries;

// The summaries and their mark live in the table's side file (call_changes.h).
std::string side(const std::string &table) {
    return q(call_changes::sideSchema(table)) + ".";
}

std::string markOf(const std::string &table) {
    return "(SELECT W FROM " + side(table) + q(call_changes::markTable(table, kReader)) + ")";
}

// The summaries' tables as SQLite keeps their text in sqlite_master (no schema).
std::vector<std::pair<std::string, std::string>> sqliteObjects(const std::string &table) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Dim &dim : dims()) {
        std::string columns;
        for (const KeyColumn &k : dim.key)
            columns += std::string(k.name) + " " + k.type + " NOT NULL, ";
        out.push_back({table + dim.suffix,
                       "CREATE TABLE " + q(table + dim.suffix) + " (" + columns +
                           "N INTEGER NOT NULL, SEC INTEGER NOT NULL, ODD INTEGER NOT NULL, COST4 "
                           "INTEGER NOT NULL, NC INTEGER NOT NULL, PRIMARY KEY (" +
                           keyList(dim, false) + ")) WITHOUT ROWID"});
    }
    return out;
}

// The column definition of "NAME TYPE" as CREATE TABLE would make it.
std::string sqliteColumn(const std::string &definition) {
    const std::string create = sql::createTableSql("S", "T", definition);
    const std::size_t open = create.find('('), close = create.rfind(')');
    return create.substr(open + 1, close - open - 1);
}

void addColumnsSqlite(sqlite3 *db, const std::string &table) {
    std::set<std::string> have;
    for (const auto &row : rows(db, "PRAGMA " + q(table) + ".table_info(" + q(table) + ")"))
        have.insert(upperAscii(row.at(1)));
    for (const auto &def : addedColumns()) {
        const std::string name = def.substr(0, def.find(' '));
        if (!have.count(name))
            run(db,
                "ALTER TABLE " + q(table) + "." + q(table) + " ADD COLUMN " + sqliteColumn(def));
    }
}

bool soundSqlite(sqlite3 *db, const std::string &table) {
    return sqlite_raw::holdsObjects(db, call_changes::sideSchema(table), sqliteObjects(table));
}

// The calls each summary holds: all of them, or those with its group column.
std::string counted(const Dim &dim, bool pg) {
    return dim.required
               ? "COUNT(" + (pg ? lowerAscii(dim.required) : std::string(dim.required)) + ")"
               : std::string("COUNT(*)");
}

bool countsAgree(sqlite3 *db, const std::string &table) {
    const std::string s = q(table) + ".";
    std::string same;
    for (const Dim &dim : dims())
        same += std::string(same.empty() ? "" : " AND ") + "(SELECT " + counted(dim, false) +
                " FROM " + s + q(table) + " WHERE AVT <= " + markOf(table) +
                ") = (SELECT IFNULL(SUM(N),0) FROM " + side(table) + q(table + dim.suffix) + ")";
    return rows(db, "SELECT " + same).at(0).at(0) == "1";
}

// Adds the calls past the mark to the summaries and moves the mark to the last of them.
void rebuildSqlite(sqlite3 *db, const std::string &table);

// Adds up the changes queued for calls at or below the mark that these summaries have not taken
// in. A row of a summary left without calls goes.
void applyQueue(sqlite3 *db, const std::string &table) {
    const std::string pending = call_changes::pendingFrom(table, kReader);
    if (rows(db, "SELECT 1 " + pending + " LIMIT 1").empty())
        return;
    const RowValues v = sqliteRow("Q.");
    for (const Dim &dim : dims()) {
        const std::string sum = side(table) + q(table + dim.suffix),
                          keys = keyValues(dim, "Q.", false);
        run(db, "INSERT INTO " + sum + " (" + keyList(dim, false) +
                    ", N, SEC, ODD, COST4, NC) SELECT " + keys + ", SUM(Q.S), SUM(Q.S*" +
                    v.seconds + "), SUM(Q.S*" + v.odd + "), SUM(Q.S*" + v.cost4 + "), SUM(Q.S*" +
                    v.costed + ") " + pending + " AND " + required(dim, "Q.", false) +
                    " GROUP BY " + keys + " ON CONFLICT (" + keyList(dim, false) +
                    ") DO UPDATE SET N=N+excluded.N, SEC=SEC+excluded.SEC, ODD=ODD+excluded.ODD, "
                    "COST4=COST4+excluded.COST4, NC=NC+excluded.NC");
        run(db, "DELETE FROM " + sum + " WHERE N = 0 AND (" + keyList(dim, false) +
                    ") IN (SELECT " + keys + " " + pending + ")");
    }
}

// Returns whether the summaries now hold every call of this read's snapshot: not when W could
// not be raised to the newest (a read-only file, a transaction, a lock).
bool catchUp(sqlite3 *db, const std::string &table) {
    const std::string s = q(table) + ".",
                      mark = side(table) + q(call_changes::markTable(table, kReader));
    if (rows(db, "SELECT 1 FROM " + mark).size() != 1)
        rebuildSqlite(db, table); // no mark: taken away, or damage
    applyQueue(db, table);
    call_changes::takenIn(db, table, kReader);
    const auto ends =
        rows(db, "SELECT (SELECT W FROM " + mark + "), " + call_changes::reachable(table) +
                     ", (SELECT max(AVT) FROM " + s + q(table) + ")");
    const std::string from = ends.at(0).at(0), to = ends.at(0).at(1), newest = ends.at(0).at(2);
    const bool moves = !to.empty() && std::stoll(to) > std::stoll(from);
    const bool whole = newest.empty() || std::stoll(moves ? to : from) >= std::stoll(newest);
    if (!moves)
        return whole;
    const RowValues v = sqliteRow("D.");
    for (const Dim &dim : dims())
        run(db, "INSERT INTO " + side(table) + q(table + dim.suffix) + " (" + keyList(dim, false) +
                    ", N, SEC, ODD, COST4, NC) SELECT " + keyValues(dim, "D.", false) +
                    ", COUNT(*), SUM(" + v.seconds + "), SUM(" + v.odd + "), SUM(" + v.cost4 +
                    "), SUM(" + v.costed + ") FROM " + s + q(table) + " D WHERE D.AVT > " + from +
                    " AND D.AVT <= " + to + " AND " + required(dim, "D.", false) + " GROUP BY " +
                    keyValues(dim, "D.", false) + " ON CONFLICT (" + keyList(dim, false) +
                    ") DO UPDATE SET N=N+excluded.N, SEC=SEC+excluded.SEC, ODD=ODD+excluded.ODD, "
                    "COST4=COST4+excluded.COST4, NC=NC+excluded.NC");
    run(db, "UPDATE " + mark + " SET W = " + to);
    return whole;
}

// Runs work in a savepoint: kept when it returns, undone when it throws. False when it threw.
bool inSavepoint(sqlite3 *db, const std::function<void()> &work) {
    try {
        sqlite_raw::inSavepoint(db, "kvo_summary", work);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void rebuildSqlite(sqlite3 *db, const std::string &table) {
    for (const Dim &dim : dims())
        run(db, "DROP TABLE IF EXISTS " + side(table) + q(table + dim.suffix));
    for (const auto &object : sqliteObjects(table))
        run(db, sqlite_raw::inSchema(object.second, call_changes::sideSchema(table)));
    // Empty, the mark before every call: the first read fills them.
    call_changes::resetReader(db, table, kReader, "-9223372036854775807");
}

// ---- PostgreSQL ---------------------------------------------------------------------------

constexpr const char *kStrictRegex = "'^[0-9]{2}:[0-5][0-9]:[0-5][0-9]$'";

std::string pgTable(const std::string &table) {
    return lowerAscii(table);
}
std::string pgSum(const std::string &table, const Dim &dim) { // unquoted
    return lowerAscii(table + dim.suffix);
}
std::string pgFunction(const std::string &table) { // unquoted
    return lowerAscii(table) + "$sumf";
}
std::string pgTrigger(const std::string &table) { // unquoted
    return lowerAscii(table) + "$sumt";
}

RowValues pgRow(const std::string &r) {
    const std::string d = r + "duration";
    return {"CASE WHEN " + d + " ~ " + kStrictRegex + " THEN substr(" + d +
                ",1,2)::bigint*3600+substr(" + d + ",4,2)::bigint*60+substr(" + d +
                ",7,2)::bigint ELSE 0 END",
            "CASE WHEN " + d + " IS NULL OR " + d + " ~ " + kStrictRegex + " THEN 0 ELSE 1 END",
            "coalesce(round(" + r + "cost*10000)::bigint,0)",
            "CASE WHEN " + r + "cost IS NULL THEN 0 ELSE 1 END"};
}

std::string pgBody(const std::string &table) {
    const RowValues o = pgRow("OLD."), w = pgRow("NEW.");
    std::string removes, adds;
    for (const Dim &dim : dims()) {
        const std::string sum = q(pgSum(table, dim)), match = keyMatch(dim, "OLD.", true);
        removes += "UPDATE " + sum + " SET n=n-1, sec=sec-" + o.seconds + ", odd=odd-" + o.odd +
                   ", cost4=cost4-" + o.cost4 + ", nc=nc-" + o.costed + " WHERE " + match +
                   ";\nDELETE FROM " + sum + " WHERE " + match + " AND n=0;\n";
        adds += "INSERT INTO " + sum + " AS s SELECT " + keyValues(dim, "NEW.", true) + ", 1, " +
                w.seconds + ", " + w.odd + ", " + w.cost4 + ", " + w.costed + " WHERE " +
                required(dim, "NEW.", true) + " ON CONFLICT (" + keyList(dim, true) +
                ") DO UPDATE SET n=s.n+1, sec=s.sec+excluded.sec, odd=s.odd+excluded.odd, "
                "cost4=s.cost4+excluded.cost4, nc=s.nc+excluded.nc;\n";
    }
    return "\nBEGIN\nIF TG_OP <> 'INSERT' THEN\n" + removes +
           "END IF;\nIF TG_OP <> 'DELETE' THEN\n" + adds + "END IF;\nRETURN NULL;\nEND\n";
}

const char *kNamespace = "(SELECT oid FROM pg_namespace WHERE nspname = current_schema())";

} // namespace

std::string bySubscriberOf(std::string_view table) {
    return upperAscii(table) + dims()[0].suffix;
}

std::string byLineOf(std::string_view table) {
    return upperAscii(table) + dims()[1].suffix;
}

std::string byDayOf(std::string_view table) {
    return upperAscii(table) + dims()[2].suffix;
}

std::string bySubscriberOverallOf(std::string_view table) {
    return upperAscii(table) + dims()[3].suffix;
}

std::string ownerOf(std::string_view name) {
    for (const Dim &dim : dims()) {
        const std::string_view suffix = dim.suffix;
        if (name.size() > suffix.size() &&
            equalsNoCase(name.substr(name.size() - suffix.size()), suffix))
            return upperAscii(name.substr(0, name.size() - suffix.size()));
    }
    return {};
}

bool answersCode(std::string_view code) {
    if (code.find('%') != std::string_view::npos)
        return false;
    // Characters, not bytes: LIKE and substr count characters.
    int chars = 0;
    for (unsigned char c : code)
        if ((c & 0xC0) != 0x80)
            ++chars;
    return chars <= kPrefixLength;
}

const std::vector<std::string> &addedColumns() {
    static const std::vector<std::string> columns = {"COST MONEY", "ZONE VARCHAR(40)"};
    return columns;
}

bool prepareTableSqlite(sqlite3 *db, const std::string &table) {
    try {
        addColumnsSqlite(db, table);
        call_changes::ensureSqlite(db, table);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool ensureSqlite(sqlite3 *db, const std::string &table) {
    try {
        call_changes::ensureSide(db, table);
        if (soundSqlite(db, table))
            return true;
    } catch (const std::exception &) {
        return false;
    }
    return inSavepoint(db, [&] { rebuildSqlite(db, table); });
}

bool catchUpSqlite(sqlite3 *db, const std::string &table, bool countCheck) {
    // Each step writes one file (call_changes.h); a failed raise or trim only leaves the mark
    // short or the queue longer.
    try {
        call_changes::raiseQueued(db, table);
    } catch (const std::exception &) {
    }
    // A chart reads the summaries as they were at this snapshot, as it would read the calls.
    bool whole = false;
    const bool caughtUp = inSavepoint(db, [&] {
        whole = catchUp(db, table);
        if (countCheck && !countsAgree(db, table)) {
            rebuildSqlite(db, table);
            whole = catchUp(db, table);
        }
    });
    try {
        call_changes::trim(db, table);
    } catch (const std::exception &) {
    }
    return caughtUp && whole;
}

std::vector<std::string> postgresAddColumns(const std::string &table) {
    std::vector<std::string> out;
    for (const auto &def : addedColumns()) {
        const std::string create = sql::createTablePostgres("t", def);
        const std::size_t open = create.find('('), close = create.rfind(')');
        out.push_back("ALTER TABLE " + pgTable(table) + " ADD COLUMN IF NOT EXISTS " +
                      create.substr(open + 1, close - open - 1));
    }
    return out;
}

std::string postgresSoundQuery(const std::string &table) {
    const std::string ns = kNamespace;
    std::string tables;
    for (const Dim &dim : dims())
        tables +=
            "EXISTS (SELECT 1 FROM pg_class WHERE relname = " + sqlLiteral(pgSum(table, dim)) +
            " AND relnamespace = " + ns + ") AND ";
    return "SELECT CASE WHEN " + tables +
           "EXISTS (SELECT 1 FROM pg_trigger g JOIN pg_class c ON c.oid = g.tgrelid JOIN pg_proc "
           "f ON f.oid = g.tgfoid WHERE g.tgname = " +
           sqlLiteral(pgTrigger(table)) +
           " AND g.tgenabled <> 'D' AND c.relname = " + sqlLiteral(pgTable(table)) +
           " AND c.relnamespace = " + ns + " AND f.proname = " + sqlLiteral(pgFunction(table)) +
           " AND f.prosecdef AND f.prosrc = " + sqlLiteral(pgBody(table)) + ") THEN 1 ELSE 0 END";
}

std::string postgresCountQuery(const std::string &table) {
    std::string same;
    for (const Dim &dim : dims())
        same += std::string(same.empty() ? "" : " AND ") + "(SELECT " + counted(dim, true) +
                " FROM " + pgTable(table) + ") = (SELECT coalesce(sum(n),0) FROM " +
                q(pgSum(table, dim)) + ")";
    return "SELECT CASE WHEN " + same + " THEN 1 ELSE 0 END";
}

std::vector<std::string> postgresBuild(const std::string &table) {
    const std::string t = pgTable(table), fn = q(pgFunction(table)), trigger = q(pgTrigger(table));
    std::vector<std::string> out = {
        "LOCK TABLE " + t + " IN SHARE ROW EXCLUSIVE MODE",
        "SET LOCAL client_min_messages = warning", // no notice of what was not there to drop
        "DROP TRIGGER IF EXISTS " + trigger + " ON " + t,
    };
    const RowValues v = pgRow("d.");
    for (const Dim &dim : dims()) {
        const std::string sum = q(pgSum(table, dim));
        std::string columns;
        for (const KeyColumn &k : dim.key)
            columns += lowerAscii(k.name) + " " + k.pgType + " NOT NULL, ";
        out.push_back("DROP TABLE IF EXISTS " + sum);
        out.push_back("CREATE TABLE " + sum + " (" + columns +
                      "n bigint NOT NULL, sec bigint NOT NULL, odd bigint NOT NULL, cost4 bigint "
                      "NOT NULL, nc bigint NOT NULL, PRIMARY KEY (" +
                      keyList(dim, true) + "))");
        out.push_back("INSERT INTO " + sum + " SELECT " + keyValues(dim, "d.", true) +
                      ", count(*), sum(" + v.seconds + "), sum(" + v.odd + "), sum(" + v.cost4 +
                      "), sum(" + v.costed + ") FROM " + t + " d WHERE " +
                      required(dim, "d.", true) + " GROUP BY " + keyValues(dim, "d.", true));
    }
    for (const auto &index : postgresIndexes(table))
        out.push_back(index);
    // Its own search path: a writer that reaches the table through another schema still
    // keeps these summaries. Run with its owner's rights, so a role that may only insert calls
    // stores them without any right on the summaries.
    out.push_back("CREATE OR REPLACE FUNCTION " + fn +
                  "() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM "
                  "CURRENT AS " +
                  sqlLiteral(pgBody(table)));
    out.push_back("CREATE TRIGGER " + trigger +
                  " AFTER INSERT OR DELETE OR UPDATE OF dat_ring, ext, co, dial, duration, cost "
                  "ON " +
                  t + " FOR EACH ROW EXECUTE FUNCTION " + fn + "()");
    return out;
}

std::string postgresIndexedQuery(const std::string &table) {
    return "SELECT CASE WHEN to_regclass(" + sqlLiteral(q(pgSum(table, dims()[0]) + "_day")) +
           ") IS NULL THEN 0 ELSE 1 END";
}

std::vector<std::string> postgresIndexes(const std::string &table) {
    // Keyed by subscriber first, a month over every subscriber is otherwise a scan of all days;
    // holding every column, the index alone answers it.
    const std::string sum = pgSum(table, dims()[0]);
    return {"CREATE INDEX IF NOT EXISTS " + q(sum + "_day") + " ON " + q(sum) +
            " (day, ext, p) INCLUDE (n, sec, odd, cost4, nc)"};
}

std::vector<std::string> postgresAfterBuild(const std::string &table) {
    // A summary just built has no page marked all-visible: the index would send every row of a
    // period back to the table until the server's own vacuum came by.
    return {"VACUUM ANALYZE " + q(pgSum(table, dims()[0]))};
}

std::string postgresSizeQuery(const std::string &table) {
    std::string sql = "SELECT pg_total_relation_size(" + sqlLiteral(pgTable(table)) + "::regclass)";
    for (const Dim &dim : dims())
        sql += " + coalesce(pg_total_relation_size(to_regclass(" +
               sqlLiteral(q(pgSum(table, dim))) + ")), 0)";
    return sql;
}

std::vector<std::string> postgresDrop(const std::string &table) {
    std::vector<std::string> out = {"SET client_min_messages = warning"};
    for (const Dim &dim : dims())
        out.push_back("DROP TABLE IF EXISTS " + q(pgSum(table, dim)));
    out.push_back("DROP FUNCTION IF EXISTS " + q(pgFunction(table)) + "()");
    out.push_back("RESET client_min_messages");
    return out;
}

} // namespace kvo::summary
