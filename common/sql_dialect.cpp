#include "sql_dialect.h"

#include "schema.h"
#include "text_util.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace kvo::sql {
namespace {

bool isWordStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
bool isWordChar(unsigned char c) {
    return isWordStart(c) || (c >= '0' && c <= '9') || c == '$';
}
bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

bool isWord(const Token &t, std::string_view w) {
    return t.kind == TokenKind::Word && equalsNoCase(t.text, w);
}

bool isSymbol(const Token &t, std::string_view s) {
    return t.kind == TokenKind::Symbol && t.text == s;
}

bool isBlank(const Token &t) {
    return t.kind == TokenKind::Space || t.kind == TokenKind::Comment;
}

// Index of the next token that is neither blank nor a comment, from i on; tokens.size() when
// none.
std::size_t skipSpace(const std::vector<Token> &t, std::size_t i) {
    while (i < t.size() && isBlank(t[i]))
        ++i;
    return i;
}

// True when nothing but blanks, comments and at most one ";" follow position i.
bool onlyEndFollows(const std::vector<Token> &t, std::size_t i) {
    i = skipSpace(t, i);
    if (i < t.size() && isSymbol(t[i], ";"))
        i = skipSpace(t, i + 1);
    return i == t.size();
}

std::string nameOf(const Token &t) {
    if (t.kind == TokenKind::QuotedName)
        return upperAscii(t.text.substr(1, t.text.size() - 2));
    return upperAscii(t.text);
}

const std::set<std::string> &clauseWords() {
    static const std::set<std::string> words = {
        "WHERE", "LEFT",    "RIGHT",  "INNER",  "OUTER",     "JOIN",   "ON",     "GROUP",
        "ORDER", "HAVING",  "UNION",  "LIMIT",  "SET",       "VALUES", "AS",     "CROSS",
        "FULL",  "NATURAL", "SELECT", "EXCEPT", "INTERSECT", "USING",  "DEFAULT"};
    return words;
}

void addTable(std::vector<std::string> &tables, const Token &t) {
    if (t.kind != TokenKind::Word && t.kind != TokenKind::QuotedName)
        return;
    std::string n = nameOf(t);
    if (clauseWords().count(n))
        return;
    for (const auto &x : tables)
        if (x == n)
            return;
    tables.push_back(n);
}

std::vector<std::string> collectTables(const std::vector<Token> &t) {
    std::vector<std::string> tables;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i].kind != TokenKind::Word)
            continue;
        bool from = isWord(t[i], "FROM");
        if (!(from || isWord(t[i], "JOIN") || isWord(t[i], "INTO") || isWord(t[i], "UPDATE") ||
              isWord(t[i], "TABLE")))
            continue;
        std::size_t j = skipSpace(t, i + 1);
        while (j < t.size()) {
            addTable(tables, t[j]);
            if (!from)
                break;
            // FROM a x, b y: a list of tables with optional aliases
            std::size_t k = skipSpace(t, j + 1);
            if (k < t.size() && isWord(t[k], "AS"))
                k = skipSpace(t, k + 1);
            if (k < t.size() && (t[k].kind == TokenKind::Word) &&
                !clauseWords().count(upperAscii(t[k].text)))
                k = skipSpace(t, k + 1);
            if (k < t.size() && t[k].kind == TokenKind::Symbol && t[k].text == ",") {
                j = skipSpace(t, k + 1);
                continue;
            }
            break;
        }
    }
    return tables;
}

// Splits tokens at top-level commas.
std::vector<std::vector<Token>> splitTopLevel(const std::vector<Token> &t) {
    std::vector<std::vector<Token>> parts(1);
    int depth = 0;
    for (const auto &tok : t) {
        if (tok.kind == TokenKind::Symbol) {
            if (tok.text == "(")
                ++depth;
            else if (tok.text == ")")
                --depth;
            else if (tok.text == "," && depth == 0) {
                parts.emplace_back();
                continue;
            }
        }
        parts.back().push_back(tok);
    }
    return parts;
}

std::vector<Token> significant(const std::vector<Token> &t) {
    std::vector<Token> r;
    for (const auto &x : t)
        if (!isBlank(x))
            r.push_back(x);
    return r;
}

// Position of "[UNIQUE] PRIMARY KEY" in a definition, or npos.
std::size_t primaryKeyAt(const std::vector<Token> &d) {
    for (std::size_t i = 0; i + 1 < d.size(); ++i) {
        if (isWord(d[i], "PRIMARY") && isWord(d[i + 1], "KEY"))
            return (i > 0 && isWord(d[i - 1], "UNIQUE")) ? i - 1 : i;
    }
    return std::string::npos;
}

std::string quoteName(const std::string &n) {
    return "\"" + n + "\"";
}

// A column definition cut into its parts: name, type word (upper case), "(…)" arguments as
// written, and the modifiers after them.
struct ColumnDef {
    std::string name, type, args, modifiers;
    // The digits of a VARCHAR(n) or CHAR(n); throws when they are missing or not digits.
    std::string length() const {
        std::string n = args.size() > 2 ? args.substr(1, args.size() - 2) : "";
        for (char ch : n)
            if (!isDigit(static_cast<unsigned char>(ch)))
                throw std::invalid_argument("Invalid length for " + name);
        if (n.empty())
            throw std::invalid_argument("Missing length for " + name);
        return n;
    }
};

ColumnDef parseColumn(const std::vector<Token> &d) {
    if (d.size() < 2 || (d[0].kind != TokenKind::Word && d[0].kind != TokenKind::QuotedName) ||
        d[1].kind != TokenKind::Word)
        throw std::invalid_argument("Invalid column definition");
    ColumnDef c;
    c.name = nameOf(d[0]);
    c.type = upperAscii(d[1].text);
    std::size_t rest = 2;
    if (rest < d.size() && d[rest].kind == TokenKind::Symbol && d[rest].text == "(") {
        std::size_t k = rest;
        while (k < d.size() && !(d[k].kind == TokenKind::Symbol && d[k].text == ")"))
            c.args += d[k++].text;
        if (k >= d.size())
            throw std::invalid_argument("Unclosed type arguments for " + c.name);
        c.args += ")";
        rest = k + 1;
    }
    for (std::size_t k = rest; k < d.size(); ++k)
        c.modifiers += " " + d[k].text;
    return c;
}

std::string columnSql(const std::vector<Token> &d, bool &isAutoinc) {
    const ColumnDef c = parseColumn(d);
    const std::string &name = c.name, &type = c.type, &args = c.args, &modifiers = c.modifiers;
    const std::string q = quoteName(name);
    std::string out = q + " ";
    if (type == "AUTOINC") {
        isAutoinc = true;
        return out + "INTEGER PRIMARY KEY AUTOINCREMENT" + modifiers;
    }
    if (type == "DATE")
        return out + "DATE TEXT" + modifiers + " CHECK (" + q + " IS NULL OR (typeof(" + q +
               ")='text' AND " + q + " GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]' AND " + q +
               " >= '0001-01-01' AND date(" + q + ", '+0 days') IS " + q + "))";
    if (type == "TIME")
        return out + "TIME TEXT" + modifiers + " CHECK (" + q + " IS NULL OR (typeof(" + q +
               ")='text' AND " + q + " GLOB '[0-2][0-9]:[0-5][0-9]:[0-5][0-9]' AND " + q +
               " < '24'))";
    if (type == "SMALLINT")
        return out + "SMALLINT" + modifiers + " CHECK (" + q + " IS NULL OR (typeof(" + q +
               ")='integer' AND " + q + " BETWEEN -32768 AND 32767))";
    if (type == "INTEGER" || type == "INT" || type == "LARGEINT" || type == "WORD")
        return out + "INTEGER" + modifiers + " CHECK (" + q + " IS NULL OR typeof(" + q +
               ")='integer')";
    if (type == "VARCHAR" || type == "CHAR") {
        const std::string n = c.length();
        return out + "VARCHAR(" + n + ")" + modifiers + " CHECK (" + q + " IS NULL OR length(" + q +
               ") <= " + n + ")";
    }
    if (type == "MEMO")
        return out + "MEMO TEXT" + modifiers;
    if (type == "FLOAT" || type == "MONEY" || type == "NUMERIC" || type == "DECIMAL" ||
        type == "BCD")
        return out + type + args + modifiers + " CHECK (" + q + " IS NULL OR typeof(" + q +
               ") IN ('integer','real'))";
    if (type == "BOOLEAN")
        return out + "BOOLEAN" + modifiers + " CHECK (" + q + " IS NULL OR " + q + " IN (0,1))";
    return out + type + args + modifiers;
}

} // namespace

std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t j = i + 1;
        TokenKind kind;
        if (c <= ' ') {
            while (j < s.size() && static_cast<unsigned char>(s[j]) <= ' ')
                ++j;
            kind = TokenKind::Space;
        } else if (c == '-' && j < s.size() && s[j] == '-') {
            while (j < s.size() && s[j] != '\n')
                ++j;
            kind = TokenKind::Comment;
        } else if (c == '/' && j < s.size() && s[j] == '*') {
            std::size_t end = s.find("*/", j + 1);
            j = end == std::string_view::npos ? s.size() : end + 2;
            kind = TokenKind::Comment;
        } else if (c == '[') {
            // SQLite's other ways of quoting a name: an apostrophe inside is no literal.
            std::size_t end = s.find(']', j);
            j = end == std::string_view::npos ? s.size() : end + 1;
            kind = TokenKind::QuotedName;
        } else if (c == '\'' || c == '"' || c == '`') {
            // A doubled quote stays inside; an unclosed literal runs to the end.
            while (j < s.size()) {
                if (s[j] == static_cast<char>(c)) {
                    if (j + 1 < s.size() && s[j + 1] == static_cast<char>(c)) {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            kind = c == '\'' ? TokenKind::String : TokenKind::QuotedName;
        } else if (isWordStart(c)) {
            while (j < s.size() && isWordChar(static_cast<unsigned char>(s[j])))
                ++j;
            kind = TokenKind::Word;
        } else if (isDigit(c)) {
            while (j < s.size() && (isDigit(static_cast<unsigned char>(s[j])) || s[j] == '.'))
                ++j;
            kind = TokenKind::Number;
        } else {
            if (j < s.size()) {
                std::string_view two = s.substr(i, 2);
                if (two == "<=" || two == ">=" || two == "<>" || two == "!=" || two == "||")
                    ++j;
            }
            kind = TokenKind::Symbol;
        }
        out.push_back({kind, std::string(s.substr(i, j - i))});
        i = j;
    }
    return out;
}

std::string join(const std::vector<Token> &tokens) {
    std::string r;
    for (const auto &t : tokens)
        r += t.text;
    return r;
}

namespace {

// Column definitions and the key clause of a CREATE TABLE body.
std::vector<std::vector<Token>> definitionsOf(std::string_view columnsBody) {
    std::vector<std::vector<Token>> defs;
    for (auto &part : splitTopLevel(tokenize(columnsBody))) {
        auto d = significant(part);
        if (d.empty())
            continue;
        std::size_t pk = primaryKeyAt(d);
        if (pk != std::string::npos && pk > 0) {
            // The dialect allows a key clause without a comma before it.
            defs.emplace_back(d.begin(), d.begin() + static_cast<long>(pk));
            defs.emplace_back(d.begin() + static_cast<long>(pk), d.end());
        } else {
            defs.push_back(d);
        }
    }
    return defs;
}

std::string keyColumns(const std::vector<Token> &d, bool lower) {
    std::string cols;
    for (const auto &t : d)
        if (t.kind == TokenKind::Word || t.kind == TokenKind::QuotedName)
            if (!isWord(t, "UNIQUE") && !isWord(t, "PRIMARY") && !isWord(t, "KEY")) {
                std::string n = nameOf(t);
                cols += (cols.empty() ? "" : ", ") + quoteName(lower ? lowerAscii(n) : n);
            }
    if (cols.empty())
        throw std::invalid_argument("Empty primary key");
    return cols;
}

std::string columnPostgres(const std::vector<Token> &d, bool &isAutoinc) {
    const ColumnDef c = parseColumn(d);
    const std::string &name = c.name, &type = c.type, &args = c.args, &modifiers = c.modifiers;
    const std::string q = quoteName(lowerAscii(name));
    std::string out = q + " ";
    if (type == "AUTOINC") {
        isAutoinc = true;
        return out + "bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY" + modifiers;
    }
    if (type == "DATE")
        return out + "kvo_date" + modifiers;
    if (type == "TIME")
        return out + "kvo_time" + modifiers;
    if (type == "SMALLINT")
        return out + "smallint" + modifiers;
    if (type == "INTEGER" || type == "INT" || type == "LARGEINT" || type == "WORD")
        return out + "bigint" + modifiers;
    if (type == "VARCHAR" || type == "CHAR") {
        const std::string n = c.length();
        return out + "varchar(" + n + ") COLLATE \"C\"" + modifiers;
    }
    if (type == "MEMO")
        return out + "text COLLATE \"C\"" + modifiers;
    if (type == "MONEY" || type == "BCD")
        return out + "numeric" + modifiers;
    if (type == "NUMERIC" || type == "DECIMAL")
        return out + "numeric" + args + modifiers;
    if (type == "FLOAT")
        return out + "double precision" + modifiers;
    if (type == "BOOLEAN")
        return out + "smallint" + modifiers + " CHECK (" + q + " IN (0,1))";
    return out + type + args + modifiers;
}

} // namespace

namespace {

// "CREATE TABLE " + head + " (columns[, key])"; an AUTOINC column already is the key.
std::string createTable(const std::string &head, std::string_view columnsBody, bool lowerNames,
                        std::string (*column)(const std::vector<Token> &, bool &)) {
    std::vector<std::string> columns;
    std::string keyClause;
    bool autoinc = false;
    for (const auto &d : definitionsOf(columnsBody)) {
        if (primaryKeyAt(d) == 0) {
            keyClause = "PRIMARY KEY (" + keyColumns(d, lowerNames) + ")";
            continue;
        }
        columns.push_back(column(d, autoinc));
    }
    if (columns.empty())
        throw std::invalid_argument("A table needs columns");
    std::string sql = "CREATE TABLE " + head + " (";
    for (std::size_t i = 0; i < columns.size(); ++i)
        sql += (i ? ", " : "") + columns[i];
    if (!keyClause.empty() && !autoinc)
        sql += ", " + keyClause;
    return sql + ")";
}

} // namespace

std::string createTableSql(std::string_view schema, std::string_view table,
                           std::string_view columnsBody) {
    return createTable(quoteName(std::string(schema)) + "." + quoteName(std::string(table)),
                       columnsBody, false, columnSql);
}

std::string createTablePostgres(std::string_view table, std::string_view columnsBody) {
    return createTable(quoteName(lowerAscii(table)), columnsBody, true, columnPostgres);
}

const std::vector<std::string> &postgresDomainStatements() {
    // The same text SQLite's checks accept: a real day as yyyy-mm-dd, a time of day hh:mm:ss.
    static const std::vector<std::string> statements = {
        "CREATE DOMAIN kvo_date AS text COLLATE \"C\" CHECK (VALUE IS NULL OR (VALUE ~ "
        "'^[0-9]{4}-[0-9]{2}-[0-9]{2}$' AND VALUE >= '0001-01-01' AND CAST(VALUE AS date) IS "
        "NOT NULL))",
        "CREATE DOMAIN kvo_time AS text COLLATE \"C\" CHECK (VALUE ~ "
        "'^[0-2][0-9]:[0-5][0-9]:[0-5][0-9]$' AND VALUE < '24')"};
    return statements;
}

namespace {

// Words that end an ORDER BY list at its own level.
bool endsOrderBy(const Token &t) {
    static const std::set<std::string> words = {"LIMIT", "OFFSET", "UNION", "EXCEPT", "INTERSECT"};
    return t.kind == TokenKind::Word && words.count(upperAscii(t.text)) > 0;
}

bool isOrderWord(const Token &t) {
    static const std::set<std::string> words = {"ASC",   "DESC",  "ASCENDING", "DESCENDING",
                                                "NULLS", "FIRST", "LAST"};
    return t.kind == TokenKind::Word && words.count(upperAscii(t.text)) > 0;
}

bool isName(const Token &t) {
    return t.kind == TokenKind::Word || t.kind == TokenKind::QuotedName;
}

// Calls f(from, to) for each item of each ORDER BY list, tokens [from, to).
template <typename F> void forEachOrderItem(std::vector<Token> &t, F f) {
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (!isWord(t[i], "ORDER"))
            continue;
        std::size_t by = skipSpace(t, i + 1);
        if (by >= t.size() || !isWord(t[by], "BY"))
            continue;
        int depth = 0;
        std::size_t item = by + 1, k = by + 1;
        for (; k < t.size(); ++k) {
            if (isSymbol(t[k], "(")) {
                ++depth;
            } else if (isSymbol(t[k], ")")) {
                if (depth-- == 0)
                    break;
            } else if (depth == 0 && (isSymbol(t[k], ";") || endsOrderBy(t[k]))) {
                break;
            } else if (depth == 0 && isSymbol(t[k], ",")) {
                f(item, k);
                item = k + 1;
            }
        }
        f(item, k);
        i = by;
    }
}

// One ORDER BY item, tokens [from, to): "[alias .] column [direction words]" gets the
// collation after the column when the column is a text column.
void collateItem(std::vector<Token> &t, std::size_t from, std::size_t to,
                 const std::string &collate, const TextColumnTest &isTextColumn) {
    std::vector<std::size_t> sig;
    for (std::size_t i = from; i < to; ++i)
        if (!isBlank(t[i]))
            sig.push_back(i);
    std::size_t k = 0;
    if (sig.size() >= 3 && isName(t[sig[0]]) && isSymbol(t[sig[1]], "."))
        k = 2;
    if (k >= sig.size() || !isName(t[sig[k]]))
        return;
    std::size_t column = sig[k];
    for (std::size_t i = k + 1; i < sig.size(); ++i)
        if (!isOrderWord(t[sig[i]]))
            return; // an expression, or a COLLATE of its own
    if (isTextColumn(nameOf(t[column])))
        t[column].text += collate;
}

void collateOrderBy(std::vector<Token> &t, std::string_view collation,
                    const TextColumnTest &isTextColumn, bool alwaysQuote) {
    const std::string collate = " COLLATE " + (isPlainTableName(collation) && !alwaysQuote
                                                   ? std::string(collation)
                                                   : "\"" + std::string(collation) + "\"");
    forEachOrderItem(t, [&](std::size_t from, std::size_t to) {
        collateItem(t, from, to, collate, isTextColumn);
    });
}

// SQLite puts NULL before every value: first going up, last going down.
void nullsAsSqlite(std::vector<Token> &t, const NotNullColumnTest &isNotNull) {
    forEachOrderItem(t, [&](std::size_t from, std::size_t to) {
        std::vector<std::size_t> sig;
        for (std::size_t i = from; i < to; ++i)
            if (!isBlank(t[i]))
                sig.push_back(i);
        if (sig.empty())
            return;
        bool desc = false;
        for (std::size_t i : sig) {
            if (isWord(t[i], "NULLS"))
                return;
            desc = desc || isWord(t[i], "DESC") || isWord(t[i], "DESCENDING");
        }
        // A column that never holds NULL keeps the plain order, which its index serves.
        std::size_t k = sig.size() >= 3 && isName(t[sig[0]]) && isSymbol(t[sig[1]], ".") ? 2 : 0;
        if (isNotNull && k < sig.size() && isName(t[sig[k]]) &&
            (sig.size() == k + 1 || (sig.size() == k + 2 && isOrderWord(t[sig[k + 1]]))) &&
            isNotNull(nameOf(t[sig[k]])))
            return;
        t[sig.back()].text += desc ? " NULLS LAST" : " NULLS FIRST";
    });
}

// PostgreSQL wants a name for a subquery in FROM; SQLite does not.
void nameSubqueries(std::vector<Token> &t) {
    int n = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (!isWord(t[i], "FROM") && !isWord(t[i], "JOIN"))
            continue;
        std::size_t open = skipSpace(t, i + 1);
        if (open >= t.size() || !isSymbol(t[open], "("))
            continue;
        int depth = 0;
        std::size_t close = open;
        for (; close < t.size(); ++close) {
            if (isSymbol(t[close], "("))
                ++depth;
            else if (isSymbol(t[close], ")") && --depth == 0)
                break;
        }
        if (close >= t.size())
            return;
        std::size_t next = skipSpace(t, close + 1);
        if (next < t.size() &&
            (isWord(t[next], "AS") || t[next].kind == TokenKind::QuotedName ||
             (t[next].kind == TokenKind::Word && !clauseWords().count(upperAscii(t[next].text)))))
            continue;
        t[close].text += " AS kvo_subquery" + std::to_string(++n);
    }
}

// Rows that tie in an ORDER BY come from SQLite in the order they were stored; PostgreSQL gives
// no order to ties. A plain SELECT from a call table or the journal sorts last by its key.
void tiesInStoredOrder(std::vector<Token> &t, const NotNullColumnTest &isNotNull) {
    std::size_t first = skipSpace(t, 0);
    if (first >= t.size() || !isWord(t[first], "SELECT") || !isNotNull || !isNotNull("AVT"))
        return;
    int depth = 0;
    std::size_t from = t.size(), order = t.size();
    for (std::size_t i = first; i < t.size(); ++i) {
        if (isSymbol(t[i], "("))
            ++depth;
        else if (isSymbol(t[i], ")"))
            --depth;
        else if (depth == 0 &&
                 (isWord(t[i], "GROUP") || isWord(t[i], "DISTINCT") || isWord(t[i], "UNION") ||
                  isWord(t[i], "LIMIT") || isWord(t[i], "EXCEPT") || isWord(t[i], "INTERSECT")))
            return;
        else if (depth == 0 && isWord(t[i], "FROM") && from == t.size())
            from = i;
        else if (depth == 0 && isWord(t[i], "ORDER"))
            order = i;
    }
    if (from == t.size() || order == t.size())
        return;
    std::size_t name = skipSpace(t, from + 1);
    if (name >= t.size() || !isName(t[name]))
        return;
    const std::string table = nameOf(t[name]);
    if (!isCallTableName(table) && table != "BUFFER")
        return;
    std::string qualifier = t[name].text;
    std::size_t k = skipSpace(t, name + 1);
    if (k < t.size() && isWord(t[k], "AS"))
        k = skipSpace(t, k + 1);
    if (k < t.size() && t[k].kind == TokenKind::Word && !clauseWords().count(upperAscii(t[k].text)))
        qualifier = t[k].text;
    std::size_t end = t.size();
    while (end > order && (isBlank(t[end - 1]) || isSymbol(t[end - 1], ";")))
        --end;
    for (std::size_t i = order; i < end; ++i)
        if (isName(t[i]) && nameOf(t[i]) == "AVT")
            return; // the key is sorted on already
    t[end - 1].text += ", " + qualifier + ".AVT";
}

// SUM over a TIME column: SUM ( [alias .] column ). Calls f(sum, open, close) for each.
template <typename F>
void forEachTimeSum(std::vector<Token> &tokens, const TimeColumnTest &isTimeColumn, F f) {
    if (!isTimeColumn)
        return;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (!isWord(tokens[i], "SUM"))
            continue;
        std::size_t p = skipSpace(tokens, i + 1);
        if (p >= tokens.size() || tokens[p].text != "(")
            continue;
        std::size_t c = skipSpace(tokens, p + 1);
        std::size_t after = c < tokens.size() ? skipSpace(tokens, c + 1) : c;
        if (after < tokens.size() && tokens[after].text == ".") {
            c = skipSpace(tokens, after + 1);
            after = c < tokens.size() ? skipSpace(tokens, c + 1) : c;
        }
        if (c < tokens.size() && after < tokens.size() && tokens[after].text == ")" &&
            isName(tokens[c]) && isTimeColumn(nameOf(tokens[c])))
            f(i, p, after);
    }
}

// SQLite: the engine's own aggregate, which shows hours past 24.
void sumTimeAsFunction(std::vector<Token> &tokens, const TimeColumnTest &isTimeColumn) {
    forEachTimeSum(tokens, isTimeColumn, [&](std::size_t sum, std::size_t, std::size_t) {
        tokens[sum].text = "KVO_SUM_TIME";
    });
}

// PostgreSQL: seconds added up as an interval, shown as hh:mm:ss with hours past 24. The
// column is taken as written.
void sumTimeAsInterval(std::vector<Token> &tokens, const TimeColumnTest &isTimeColumn) {
    forEachTimeSum(tokens, isTimeColumn, [&](std::size_t sum, std::size_t open, std::size_t close) {
        std::string column;
        for (std::size_t k = open + 1; k < close; ++k)
            column += tokens[k].text;
        tokens[sum].text = "to_char(make_interval(secs => CAST(SUM(EXTRACT(EPOCH FROM CAST(" +
                           column + " AS time))) AS double precision)), 'HH24:MI:SS')";
        tokens.erase(tokens.begin() + static_cast<long>(open),
                     tokens.begin() + static_cast<long>(close) + 1);
    });
}

void shortOrderWords(std::vector<Token> &tokens) {
    for (auto &t : tokens) {
        if (isWord(t, "ASCENDING"))
            t.text = "ASC";
        else if (isWord(t, "DESCENDING"))
            t.text = "DESC";
    }
}

// SQLite matches names in any case, quoted or not; PostgreSQL holds them in lower.
void lowerQuotedNames(std::vector<Token> &tokens) {
    for (auto &t : tokens)
        if (t.kind == TokenKind::QuotedName)
            t.text = "\"" + lowerAscii(t.text.substr(1, t.text.size() - 2)) + "\"";
}

// SQLite's LIKE ignores case and has no escape character unless given one.
void likeAsSqlite(std::vector<Token> &tokens, bool russianLike) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (!isWord(tokens[i], "LIKE"))
            continue;
        tokens[i].text = "ILIKE";
        std::size_t p = skipSpace(tokens, i + 1);
        if (p >= tokens.size() || tokens[p].kind != TokenKind::String)
            continue;
        tokens[p].text += russianLike ? " COLLATE \"RU\"" : " COLLATE \"C\"";
        std::size_t e = skipSpace(tokens, p + 1);
        if (e >= tokens.size() || !isWord(tokens[e], "ESCAPE"))
            tokens[p].text += " ESCAPE ''";
    }
}

using Pass = std::function<void(std::vector<Token> &)>;

// What one engine makes of a statement: its CREATE TABLE, the passes over the words (before the
// tables are collected) and those over the finished statement, each in order.
struct Dialect {
    std::function<std::string(const std::string &table, const std::string &body)> createTable;
    std::vector<Pass> words;
    std::vector<Pass> finish;
};

// Refuses what no engine runs: a second statement, and statements that open files.
void refuseForeignStatements(const std::vector<Token> &tokens) {
    for (std::size_t i = 0; i < tokens.size(); ++i)
        if (isSymbol(tokens[i], ";") && !onlyEndFollows(tokens, i))
            throw std::invalid_argument("One statement at a time: text follows the \";\"");
    std::size_t a = skipSpace(tokens, 0);
    if (a < tokens.size() && (isWord(tokens[a], "ATTACH") || isWord(tokens[a], "DETACH") ||
                              (isWord(tokens[a], "VACUUM") &&
                               std::any_of(tokens.begin(), tokens.end(),
                                           [](const Token &t) { return isWord(t, "INTO"); }))))
        throw std::invalid_argument("The engine alone attaches table files");
}

// CREATE TABLE and DROP TABLE, read into r; false for any other statement.
bool readTableStatement(const std::vector<Token> &tokens, const Dialect &dialect, Translation &r) {
    std::size_t a = skipSpace(tokens, 0);
    std::size_t b = a < tokens.size() ? skipSpace(tokens, a + 1) : tokens.size();
    std::size_t n = b < tokens.size() ? skipSpace(tokens, b + 1) : tokens.size();
    if (!(b < tokens.size() && isWord(tokens[b], "TABLE") &&
          (isWord(tokens[a], "CREATE") || isWord(tokens[a], "DROP"))))
        return false;
    if (n >= tokens.size() || !isName(tokens[n]))
        throw std::invalid_argument("A table name is missing");
    r.table = nameOf(tokens[n]);
    // The name becomes a file in Base/: nothing but a plain name may get there.
    if (!isPlainTableName(r.table))
        throw std::invalid_argument("Not a plain table name: " + r.table);
    r.tables = {r.table};
    if (isWord(tokens[a], "DROP")) {
        // Anything after the name would be silently dropped: refuse it instead.
        if (!onlyEndFollows(tokens, n + 1))
            throw std::invalid_argument("DROP TABLE takes one table name");
        r.kind = StatementKind::DropTable;
        return true;
    }
    r.kind = StatementKind::CreateTable;
    std::size_t open = skipSpace(tokens, n + 1);
    if (open >= tokens.size() || tokens[open].text != "(")
        throw std::invalid_argument("CREATE TABLE needs a column list");
    int depth = 0;
    std::size_t close = open;
    for (; close < tokens.size(); ++close) {
        if (tokens[close].kind != TokenKind::Symbol)
            continue;
        if (tokens[close].text == "(")
            ++depth;
        else if (tokens[close].text == ")" && --depth == 0)
            break;
    }
    if (close >= tokens.size())
        throw std::invalid_argument("CREATE TABLE column list is not closed");
    if (!onlyEndFollows(tokens, close + 1))
        throw std::invalid_argument("CREATE TABLE: text follows the column list");
    std::vector<Token> body(tokens.begin() + static_cast<long>(open) + 1,
                            tokens.begin() + static_cast<long>(close));
    r.sql = dialect.createTable(r.table, join(body));
    return true;
}

Translation translateWith(std::string_view text, const Dialect &dialect) {
    Translation r;
    auto tokens = tokenize(text);
    refuseForeignStatements(tokens);
    if (readTableStatement(tokens, dialect, r))
        return r;
    for (const auto &pass : dialect.words)
        pass(tokens);
    r.tables = collectTables(tokens);
    for (const auto &pass : dialect.finish)
        pass(tokens);
    r.sql = join(tokens);
    return r;
}

// Directory text in the order collation's sequence, when there is one.
Pass orderCollationPass(std::string_view collation, const TextColumnTest &isTextColumn,
                        bool alwaysQuote) {
    if (collation.empty() || !isTextColumn)
        return [](std::vector<Token> &) {};
    return [collation = std::string(collation), &isTextColumn, alwaysQuote](std::vector<Token> &t) {
        collateOrderBy(t, collation, isTextColumn, alwaysQuote);
    };
}

} // namespace

Translation translate(std::string_view text, const TimeColumnTest &isTimeColumn,
                      std::string_view orderCollation, const TextColumnTest &isTextColumn) {
    Dialect sqlite;
    sqlite.createTable = [](const std::string &table, const std::string &body) {
        return createTableSql(table, table, body);
    };
    sqlite.words = {[&](std::vector<Token> &t) { sumTimeAsFunction(t, isTimeColumn); },
                    shortOrderWords};
    sqlite.finish = {orderCollationPass(orderCollation, isTextColumn, false)};
    return translateWith(text, sqlite);
}

Translation translatePostgres(std::string_view text, const PostgresOptions &options) {
    Dialect pg;
    pg.createTable = [](const std::string &table, const std::string &body) {
        return createTablePostgres(table, body);
    };
    // The sum goes first: it takes its column as written.
    pg.words = {[&](std::vector<Token> &t) { sumTimeAsInterval(t, options.isTimeColumn); },
                lowerQuotedNames,
                [&](std::vector<Token> &t) { likeAsSqlite(t, options.russianLike); },
                shortOrderWords};
    pg.finish = {orderCollationPass(options.orderCollation, options.isTextColumn, true),
                 [&](std::vector<Token> &t) { nullsAsSqlite(t, options.isNotNullColumn); },
                 [&](std::vector<Token> &t) { tiesInStoredOrder(t, options.isNotNullColumn); },
                 nameSubqueries};
    return translateWith(text, pg);
}

std::string withLiterals(std::string_view sql, const std::vector<std::string> &literals) {
    const std::vector<Token> tokens = tokenize(sql);
    std::string out;
    std::size_t used = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token &t = tokens[i];
        if (!isSymbol(t, "?")) {
            out += t.text;
            continue;
        }
        if (i + 1 < tokens.size() && tokens[i + 1].kind == TokenKind::Number)
            throw std::invalid_argument("Numbered statement values (?" + tokens[i + 1].text +
                                        ") are not supported");
        if (used == literals.size())
            throw std::invalid_argument("More \"?\" in the statement than values");
        const std::string &literal = literals[used++];
        // "x-?" with -1 must not become the comment "x--1".
        if (!out.empty() && out.back() == '-' && !literal.empty() && literal.front() == '-')
            out += ' ';
        out += literal;
    }
    if (used != literals.size())
        throw std::invalid_argument("Fewer \"?\" in the statement than values");
    return out;
}

} // namespace kvo::sql
