#include "number_counts.h"

#include "call_summary.h"
#include "text_util.h"

namespace kvo::number_counts {

namespace {

constexpr std::string_view kSuffix = "$TRI";

std::string q(const std::string &name) {
    return "\"" + name + "\"";
}

std::string pgTable(const std::string &table) {
    return lowerAscii(table);
}
std::string pgCounts(const std::string &table) { // unquoted
    return lowerAscii(table) + "$tri";
}
std::string pgFunction(const std::string &table) { // unquoted
    return lowerAscii(table) + "$trif";
}
std::string pgTrigger(const std::string &table) { // unquoted
    return lowerAscii(table) + "$trit";
}

// The distinct pieces of the number of call r ("NEW.", "OLD.", "d."), each where it first
// stands, and "" for the call itself: a column t.
std::string pieces(const std::string &r) {
    const std::string dial = r + "dial::text", len = std::to_string(kPieceLength);
    return "SELECT substr(" + dial + ", i, " + len + ") AS t FROM generate_series(1, char_length(" +
           dial + ") - " + std::to_string(kPieceLength - 1) + ") AS i WHERE strpos(" + dial +
           ", substr(" + dial + ", i, " + len + ")) = i UNION ALL SELECT ''";
}

std::string day(const std::string &r) {
    return "coalesce(" + r + "dat_ring::text, '')";
}

std::string pgBody(const std::string &table) {
    const std::string counts = q(pgCounts(table));
    // An update that leaves both columns as they were changes no count. Counts dropped by hand
    // never keep a call from being stored: they are built again when next attached.
    return "\nBEGIN\nIF TG_OP = 'UPDATE' AND OLD.dial IS NOT DISTINCT FROM NEW.dial AND "
           "OLD.dat_ring IS NOT DISTINCT FROM NEW.dat_ring OR to_regclass(" +
           sqlLiteral(counts) +
           ") IS NULL THEN\nRETURN NULL;\nEND IF;\n"
           "IF TG_OP <> 'INSERT' THEN\nUPDATE " +
           counts + " SET n = n - 1 WHERE day = " + day("OLD.") + " AND t IN (" + pieces("OLD.") +
           ");\nDELETE FROM " + counts + " WHERE day = " + day("OLD.") + " AND n = 0 AND t IN (" +
           pieces("OLD.") +
           ");\nEND IF;\nIF TG_OP <> 'DELETE' THEN\n"
           // In key order, so two writers never take the same rows' locks the other way round.
           "INSERT INTO " +
           counts + " AS s (t, day, n) SELECT p.t, " + day("NEW.") + ", 1 FROM (" + pieces("NEW.") +
           ") AS p ORDER BY p.t ON CONFLICT (t, day) DO UPDATE SET n = s.n + 1;\nEND IF;\n"
           "RETURN NULL;\nEND\n";
}

const char *kNamespace = "(SELECT oid FROM pg_namespace WHERE nspname = current_schema())";

// The trigger's kind: for each row, after insert, delete and update.
constexpr int kTriggerType = 1 | 4 | 8 | 16;

} // namespace

std::string tableOf(std::string_view callTable) {
    return upperAscii(callTable) + std::string(kSuffix);
}

std::string ownerOf(std::string_view name) {
    if (name.size() > kSuffix.size() &&
        equalsNoCase(name.substr(name.size() - kSuffix.size()), kSuffix))
        return upperAscii(name.substr(0, name.size() - kSuffix.size()));
    return {};
}

bool answers(std::string_view part) {
    if (part.size() != static_cast<std::size_t>(kPieceLength))
        return false;
    for (unsigned char c : part) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (c < 0x20 || c >= 0x7F || letter || c == '%' || c == '_' || c == '\\')
            return false;
    }
    return true;
}

std::string countStatement(std::string_view callTable, std::string_view part) {
    return "SELECT COALESCE(SUM(N), 0) FROM " + q(tableOf(callTable)) +
           " WHERE T=" + sqlLiteral(part);
}

std::string postgresSoundQuery(const std::string &table) {
    const std::string ns = kNamespace;
    return "SELECT CASE WHEN (SELECT string_agg(a.attname || ' ' || format_type(a.atttypid, "
           "a.atttypmod), ', ' ORDER BY a.attnum) FROM pg_attribute a JOIN pg_class c ON c.oid = "
           "a.attrelid WHERE c.relname = " +
           sqlLiteral(pgCounts(table)) + " AND c.relnamespace = " + ns +
           " AND c.relkind = 'r' AND a.attnum > 0 AND NOT a.attisdropped) = 't text, day text, n "
           "bigint' AND EXISTS (SELECT 1 FROM pg_trigger g JOIN pg_class c ON c.oid = g.tgrelid "
           "JOIN pg_proc f ON f.oid = g.tgfoid WHERE g.tgname = " +
           sqlLiteral(pgTrigger(table)) + " AND g.tgtype = " + std::to_string(kTriggerType) +
           " AND g.tgenabled <> 'D' AND c.relname = " + sqlLiteral(pgTable(table)) +
           " AND c.relnamespace = " + ns + " AND f.proname = " + sqlLiteral(pgFunction(table)) +
           " AND f.prosecdef AND f.prosrc = " + sqlLiteral(pgBody(table)) + ") THEN 1 ELSE 0 END";
}

std::string postgresCountQuery(const std::string &table, bool daySummary) {
    const std::string calls = daySummary ? "(SELECT coalesce(sum(n), 0) FROM " +
                                               q(lowerAscii(summary::byDayOf(table))) + ")"
                                         : "(SELECT count(*) FROM " + pgTable(table) + ")";
    return "SELECT CASE WHEN (SELECT coalesce(sum(n), 0) FROM " + q(pgCounts(table)) +
           " WHERE t = '') = " + calls + " THEN 1 ELSE 0 END";
}

std::vector<std::string> postgresBuild(const std::string &table) {
    const std::string t = pgTable(table), counts = q(pgCounts(table)), fn = q(pgFunction(table)),
                      trigger = q(pgTrigger(table));
    return {
        "LOCK TABLE " + t + " IN SHARE ROW EXCLUSIVE MODE",
        "SET LOCAL client_min_messages = warning", // no notice of what was not there to drop
        // A piece for each day is a few hundred thousand groups over a year: kept in memory, the
        // build takes three quarters of the time it takes spilled to disk.
        "SET LOCAL work_mem = '64MB'",
        "DROP TRIGGER IF EXISTS " + trigger + " ON " + t,
        "DROP TABLE IF EXISTS " + counts,
        "CREATE TABLE " + counts +
            " (t text COLLATE \"C\" NOT NULL, day text COLLATE \"C\" NOT NULL, n bigint NOT "
            "NULL, PRIMARY KEY (t, day))",
        "INSERT INTO " + counts + " (t, day, n) SELECT p.t, " + day("d.") + ", count(*) FROM " + t +
            " d CROSS JOIN LATERAL (" + pieces("d.") + ") AS p GROUP BY 1, 2",
        // Its own search path: a writer that reaches the table through another schema still
        // keeps these counts.
        "CREATE OR REPLACE FUNCTION " + fn +
            "() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT "
            "AS " +
            sqlLiteral(pgBody(table)),
        "CREATE TRIGGER " + trigger + " AFTER INSERT OR DELETE OR UPDATE OF dat_ring, dial ON " +
            t + " FOR EACH ROW EXECUTE FUNCTION " + fn + "()",
    };
}

std::vector<std::string> postgresAfterBuild(const std::string &table) {
    return {"ANALYZE " + q(pgCounts(table))};
}

std::string postgresSizeTerm(const std::string &table) {
    return "coalesce(pg_total_relation_size(to_regclass(" + sqlLiteral(q(pgCounts(table))) +
           ")), 0)";
}

std::vector<std::string> postgresDrop(const std::string &table) {
    return {"SET client_min_messages = warning", "DROP TABLE IF EXISTS " + q(pgCounts(table)),
            "DROP FUNCTION IF EXISTS " + q(pgFunction(table)) + "()", "RESET client_min_messages"};
}

} // namespace kvo::number_counts
