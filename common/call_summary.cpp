#include "call_summary.h"

#include "sql_dialect.h"
#include "text_util.h"

#include <sqlite3.h>

#include <iterator>
#include <set>
#include <stdexcept>

namespace kvo::summary {

namespace {

// The two summaries: by subscriber and by line.
struct Dim {
    const char *suffix; // after the table's name
    const char *column; // the group column beside DAY and P
    const char *type;   // its type in the summary on SQLite
    const char *pgType; // ... and on PostgreSQL
};
constexpr Dim kDims[] = {{"$SUME", "EXT", "INTEGER", "bigint"},
                         {"$SUMC", "CO", "TEXT", "text COLLATE \"C\""}};
constexpr std::size_t kDimCount = std::size(kDims);

std::string q(const std::string &name) {
    return "\"" + name + "\"";
}

std::string prefix(const std::string &row) {
    return "substr(" + row + "DIAL,1," + std::to_string(kPrefixLength) + ")";
}

// What one call adds to a summary row, as expressions over its columns.
struct RowValues {
    std::string key, seconds, odd, cost4, costed;
};

// ---- SQLite -------------------------------------------------------------------------------

// Only the strict form is added up here; any other duration is counted in ODD, and a chart
// over minutes that meets one reads the call table.
constexpr const char *kStrictGlob = "'[0-9][0-9]:[0-5][0-9]:[0-5][0-9]'";

RowValues sqliteRow(const std::string &r, const Dim &dim) {
    const std::string d = r + "DURATION";
    return {"quote(" + r + "DAT_RING)||','||quote(" + r + dim.column + ")||','||quote(" +
                prefix(r) + ")",
            "CASE WHEN " + d + " GLOB " + kStrictGlob + " THEN substr(" + d + ",1,2)*3600+substr(" +
                d + ",4,2)*60+substr(" + d + ",7,2) ELSE 0 END",
            "(" + d + " IS NOT NULL AND NOT " + d + " GLOB " + kStrictGlob + ")",
            "IFNULL(CAST(round(" + r + "COST*10000) AS INTEGER),0)", "(" + r + "COST IS NOT NULL)"};
}

std::string sqliteAdd(const std::string &table, const std::string &r) {
    std::string out;
    for (const Dim &dim : kDims) {
        const RowValues v = sqliteRow(r, dim);
        out += "INSERT INTO " + q(table + dim.suffix) + " (K, DAY, " + dim.column +
               ", P, N, SEC, ODD, COST4, NC) VALUES (" + v.key + ", " + r + "DAT_RING, " + r +
               dim.column + ", " + prefix(r) + ", 1, " + v.seconds + ", " + v.odd + ", " + v.cost4 +
               ", " + v.costed +
               ") ON CONFLICT (K) DO UPDATE SET N=N+1, SEC=SEC+excluded.SEC, "
               "ODD=ODD+excluded.ODD, COST4=COST4+excluded.COST4, NC=NC+excluded.NC;\n";
    }
    return out;
}

std::string sqliteRemove(const std::string &table, const std::string &r) {
    std::string out;
    for (const Dim &dim : kDims) {
        const RowValues v = sqliteRow(r, dim);
        const std::string sum = q(table + dim.suffix);
        out += "UPDATE " + sum + " SET N=N-1, SEC=SEC-" + v.seconds + ", ODD=ODD-" + v.odd +
               ", COST4=COST4-" + v.cost4 + ", NC=NC-" + v.costed + " WHERE K=" + v.key +
               ";\nDELETE FROM " + sum + " WHERE K=" + v.key + " AND N=0;\n";
    }
    return out;
}

// The objects of a table's summaries as SQLite keeps their text in sqlite_master (no schema):
// the tables with their indexes first, then the triggers.
std::vector<std::pair<std::string, std::string>> sqliteObjects(const std::string &table) {
    const std::string t = q(table);
    std::vector<std::pair<std::string, std::string>> out;
    for (const Dim &dim : kDims) {
        const std::string name = table + dim.suffix;
        out.push_back({name, "CREATE TABLE " + q(name) +
                                 " (K TEXT NOT NULL PRIMARY KEY, DAY TEXT, " + dim.column + " " +
                                 dim.type +
                                 ", P TEXT, N INTEGER NOT NULL, SEC INTEGER NOT NULL, ODD "
                                 "INTEGER NOT NULL, COST4 INTEGER NOT NULL, NC INTEGER NOT "
                                 "NULL) WITHOUT ROWID"});
        out.push_back(
            {name + "_DAY", "CREATE INDEX " + q(name + "_DAY") + " ON " + q(name) + " (DAY)"});
    }
    out.push_back({table + "$SI", "CREATE TRIGGER " + q(table + "$SI") + " AFTER INSERT ON " + t +
                                      " BEGIN\n" + sqliteAdd(table, "NEW.") + "END"});
    out.push_back({table + "$SU", "CREATE TRIGGER " + q(table + "$SU") +
                                      " AFTER UPDATE OF DAT_RING, EXT, CO, DIAL, DURATION, COST "
                                      "ON " +
                                      t + " BEGIN\n" + sqliteRemove(table, "OLD.") +
                                      sqliteAdd(table, "NEW.") + "END"});
    out.push_back({table + "$SD", "CREATE TRIGGER " + q(table + "$SD") + " AFTER DELETE ON " + t +
                                      " BEGIN\n" + sqliteRemove(table, "OLD.") + "END"});
    return out;
}

// "CREATE KIND name" -> "CREATE KIND schema.name".
std::string inSchema(const std::string &create, const std::string &table) {
    const std::size_t at = create.find('"');
    return create.substr(0, at) + q(table) + "." + create.substr(at);
}

void run(sqlite3 *db, const std::string &sql) {
    char *err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        throw std::runtime_error(msg);
    }
}

std::vector<std::vector<std::string>> rows(sqlite3 *db, const std::string &sql) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    std::vector<std::vector<std::string>> out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            auto t = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
            row.emplace_back(t ? t : "");
        }
        out.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db));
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
    const auto objects = sqliteObjects(table);
    std::string names;
    for (const auto &o : objects)
        names += (names.empty() ? "'" : ",'") + o.first + "'";
    std::set<std::pair<std::string, std::string>> present;
    for (const auto &row : rows(db, "SELECT name, sql FROM " + q(table) +
                                        ".sqlite_master WHERE name IN (" + names + ")"))
        present.insert({row.at(0), row.at(1)});
    for (const auto &o : objects)
        if (!present.count(o))
            return false;
    return true;
}

bool countsAgree(sqlite3 *db, const std::string &table) {
    const std::string s = q(table) + ".";
    std::string same;
    for (const Dim &dim : kDims)
        same += std::string(same.empty() ? "" : " AND ") + "C = (SELECT IFNULL(SUM(N),0) FROM " +
                s + q(table + dim.suffix) + ")";
    return !rows(db, "SELECT 1 FROM (SELECT COUNT(*) AS C FROM " + s + q(table) + ") WHERE " + same)
                .empty();
}

void rebuildSqlite(sqlite3 *db, const std::string &table) {
    const std::string s = q(table) + ".";
    for (const char *trigger : {"$SI", "$SU", "$SD"})
        run(db, "DROP TRIGGER IF EXISTS " + s + q(table + trigger));
    for (const Dim &dim : kDims)
        run(db, "DROP TABLE IF EXISTS " + s + q(table + dim.suffix));
    const auto objects = sqliteObjects(table);
    for (std::size_t i = 0; i < 2 * kDimCount; ++i)
        run(db, inSchema(objects[i].second, table));
    for (const Dim &dim : kDims) {
        const RowValues v = sqliteRow("D.", dim);
        run(db, "INSERT INTO " + s + q(table + dim.suffix) + " (K, DAY, " + dim.column +
                    ", P, N, SEC, ODD, COST4, NC) SELECT " + v.key + ", D.DAT_RING, D." +
                    dim.column + ", " + prefix("D.") + ", COUNT(*), SUM(" + v.seconds + "), SUM(" +
                    v.odd + "), SUM(" + v.cost4 + "), SUM(" + v.costed + ") FROM " + s + q(table) +
                    " D GROUP BY 1");
    }
    for (std::size_t i = 2 * kDimCount; i < objects.size(); ++i)
        run(db, inSchema(objects[i].second, table));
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
std::string pgColumn(const Dim &dim) {
    return lowerAscii(dim.column);
}

RowValues pgRow(const std::string &r, const Dim &dim) {
    const std::string d = r + "duration";
    return {"quote_nullable(" + r + "dat_ring::text)||','||quote_nullable(" + r + pgColumn(dim) +
                "::text)||','||quote_nullable(substr(" + r + "dial::text,1," +
                std::to_string(kPrefixLength) + "))",
            "CASE WHEN " + d + " ~ " + kStrictRegex + " THEN substr(" + d +
                ",1,2)::bigint*3600+substr(" + d + ",4,2)::bigint*60+substr(" + d +
                ",7,2)::bigint ELSE 0 END",
            "CASE WHEN " + d + " IS NULL OR " + d + " ~ " + kStrictRegex + " THEN 0 ELSE 1 END",
            "coalesce(round(" + r + "cost*10000)::bigint,0)",
            "CASE WHEN " + r + "cost IS NULL THEN 0 ELSE 1 END"};
}

std::string pgBody(const std::string &table) {
    std::string removes, adds;
    for (const Dim &dim : kDims) {
        const RowValues o = pgRow("OLD.", dim), w = pgRow("NEW.", dim);
        const std::string sum = q(pgSum(table, dim));
        removes += "UPDATE " + sum + " SET n=n-1, sec=sec-" + o.seconds + ", odd=odd-" + o.odd +
                   ", cost4=cost4-" + o.cost4 + ", nc=nc-" + o.costed + " WHERE k=" + o.key +
                   ";\nDELETE FROM " + sum + " WHERE k=" + o.key + " AND n=0;\n";
        adds += "INSERT INTO " + sum + " AS s VALUES (" + w.key + ", NEW.dat_ring, NEW." +
                pgColumn(dim) + ", substr(NEW.dial::text,1," + std::to_string(kPrefixLength) +
                "), 1, " + w.seconds + ", " + w.odd + ", " + w.cost4 + ", " + w.costed +
                ") ON CONFLICT (k) DO UPDATE SET n=s.n+1, sec=s.sec+excluded.sec, "
                "odd=s.odd+excluded.odd, cost4=s.cost4+excluded.cost4, nc=s.nc+excluded.nc;\n";
    }
    return "\nBEGIN\nIF TG_OP <> 'INSERT' THEN\n" + removes +
           "END IF;\nIF TG_OP <> 'DELETE' THEN\n" + adds + "END IF;\nRETURN NULL;\nEND\n";
}

std::string literal(const std::string &text) {
    std::string r = "'";
    for (char c : text)
        r += c == '\'' ? std::string("''") : std::string(1, c);
    return r + "'";
}

const char *kNamespace = "(SELECT oid FROM pg_namespace WHERE nspname = current_schema())";

} // namespace

std::string bySubscriberOf(std::string_view table) {
    return upperAscii(table) + kDims[0].suffix;
}

std::string byLineOf(std::string_view table) {
    return upperAscii(table) + kDims[1].suffix;
}

std::string ownerOf(std::string_view name) {
    for (const Dim &dim : kDims) {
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

bool ensureSqlite(sqlite3 *db, const std::string &table, bool countCheck) {
    try {
        addColumnsSqlite(db, table);
        if (soundSqlite(db, table) && (!countCheck || countsAgree(db, table)))
            return true;
    } catch (const std::exception &) {
        return false;
    }
    try {
        run(db, "SAVEPOINT kvo_summary");
    } catch (const std::exception &) {
        return false;
    }
    try {
        rebuildSqlite(db, table);
        run(db, "RELEASE kvo_summary");
        return true;
    } catch (const std::exception &) {
        sqlite3_exec(db, "ROLLBACK TO kvo_summary", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "RELEASE kvo_summary", nullptr, nullptr, nullptr);
        return false;
    }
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
    for (const Dim &dim : kDims)
        tables += "EXISTS (SELECT 1 FROM pg_class WHERE relname = " + literal(pgSum(table, dim)) +
                  " AND relnamespace = " + ns + ") AND ";
    return "SELECT CASE WHEN " + tables +
           "EXISTS (SELECT 1 FROM pg_trigger g JOIN pg_class c ON c.oid = g.tgrelid JOIN pg_proc "
           "f ON f.oid = g.tgfoid WHERE g.tgname = " +
           literal(pgTrigger(table)) +
           " AND g.tgenabled <> 'D' AND c.relname = " + literal(pgTable(table)) +
           " AND c.relnamespace = " + ns + " AND f.proname = " + literal(pgFunction(table)) +
           " AND f.prosrc = " + literal(pgBody(table)) + ") THEN 1 ELSE 0 END";
}

std::string postgresCountQuery(const std::string &table) {
    std::string same;
    for (const Dim &dim : kDims)
        same += std::string(same.empty() ? "" : " AND ") + "c = (SELECT coalesce(sum(n),0) FROM " +
                q(pgSum(table, dim)) + ")";
    return "SELECT CASE WHEN " + same + " THEN 1 ELSE 0 END FROM (SELECT count(*) AS c FROM " +
           pgTable(table) + ") t";
}

std::vector<std::string> postgresBuild(const std::string &table) {
    const std::string t = pgTable(table), fn = q(pgFunction(table)), trigger = q(pgTrigger(table));
    std::vector<std::string> out = {
        "LOCK TABLE " + t + " IN SHARE ROW EXCLUSIVE MODE",
        "SET LOCAL client_min_messages = warning", // no notice of what was not there to drop
        "DROP TRIGGER IF EXISTS " + trigger + " ON " + t,
    };
    for (const Dim &dim : kDims) {
        const std::string sum = q(pgSum(table, dim));
        const RowValues v = pgRow("d.", dim);
        out.push_back("DROP TABLE IF EXISTS " + sum);
        out.push_back("CREATE TABLE " + sum +
                      " (k text COLLATE \"C\" PRIMARY KEY, day text COLLATE \"C\", " +
                      pgColumn(dim) + " " + dim.pgType +
                      ", p text COLLATE \"C\", n bigint NOT NULL, sec bigint NOT NULL, odd "
                      "bigint NOT NULL, cost4 bigint NOT NULL, nc bigint NOT NULL)");
        out.push_back("CREATE INDEX " + q(pgSum(table, dim) + "_day") + " ON " + sum + " (day)");
        out.push_back("INSERT INTO " + sum + " SELECT " + v.key + ", d.dat_ring, d." +
                      pgColumn(dim) + ", substr(d.dial::text,1," + std::to_string(kPrefixLength) +
                      "), count(*), sum(" + v.seconds + "), sum(" + v.odd + "), sum(" + v.cost4 +
                      "), sum(" + v.costed + ") FROM " + t + " d GROUP BY 1, 2, 3, 4");
    }
    // Its own search path: a writer that reaches the table through another schema still
    // keeps these summaries.
    out.push_back("CREATE OR REPLACE FUNCTION " + fn +
                  "() RETURNS trigger LANGUAGE plpgsql SET search_path FROM CURRENT AS " +
                  literal(pgBody(table)));
    out.push_back("CREATE TRIGGER " + trigger +
                  " AFTER INSERT OR DELETE OR UPDATE OF dat_ring, ext, co, dial, duration, cost "
                  "ON " +
                  t + " FOR EACH ROW EXECUTE FUNCTION " + fn + "()");
    return out;
}

std::vector<std::string> postgresDrop(const std::string &table) {
    std::vector<std::string> out = {"SET client_min_messages = warning"};
    for (const Dim &dim : kDims)
        out.push_back("DROP TABLE IF EXISTS " + q(pgSum(table, dim)));
    out.push_back("DROP FUNCTION IF EXISTS " + q(pgFunction(table)) + "()");
    out.push_back("RESET client_min_messages");
    return out;
}

} // namespace kvo::summary
