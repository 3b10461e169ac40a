/*
 * Turns the [Database] section of Kvo_main.ini into DatabaseSettings, checks office names, and
 * puts the Database, Transaction and Cursor classes in front of whichever Backend the settings
 * name. The Database builds its backend once, in its constructor, and shares it with each
 * Transaction through a shared_ptr. Almost every call passes straight to the backend, or to the
 * RowSource a Cursor owns. Values for "?" marks become literals through SqlValue::literal unless a
 * backend overrides queryWith or execWith.
 */
#include "database.h"

#include "engine.h"
#include "ini_file.h"
#include "secret_text.h"
#include "sql_dialect.h"
#include "text_util.h"

#include <stdexcept>

namespace kvo {

// Trailing slashes are stripped first, so "/opt/kvo/Base/" and "/opt/kvo/Base" both give
// "/opt/kvo/". A path with no slash left, such as "Base", gives "", so Kvo_main.ini is then looked
// for relative to the working directory.
std::string programDirOf(const std::string &baseDir) {
    std::string dir = baseDir;
    while (!dir.empty() && dir.back() == '/')
        dir.pop_back();
    std::size_t slash = dir.rfind('/');
    return slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
}

namespace {

// Only the exact ten-character shape yyyy-mm-dd counts; "yyyy-m-dd" or a date followed by a time
// fails, and displayDate then returns it unchanged.
bool looksLikeStoredDate(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-')
        return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

} // namespace

std::string displayDate(std::string_view s) {
    if (!looksLikeStoredDate(s))
        return std::string(s);
    // Rebuilds the parts from offsets 8, 5 and 0, so "yyyy-mm-dd" becomes "dd.mm.yyyy".
    return std::string(s.substr(8, 2)) + "." + std::string(s.substr(5, 2)) + "." +
           std::string(s.substr(0, 4));
}

// The match is exact and case-sensitive against upper-case names, so callers with names in other
// cases upper them first, as inSharedSchema does.
bool isCompanyTable(std::string_view table) {
    static const char *const shared[] = {"CO",     "CONTRA",  "TARIF", "TARIFP",
                                         "TARIFT", "HOLIDAY", "BOOK",  "PHONE"};
    for (const char *t : shared)
        if (table == t)
            return true;
    return false;
}

std::string checkedOfficeName(std::string_view name, std::string_view where) {
    // The length and leading-digit tests are set before the loop, and the loop can only turn plain
    // false, so an empty name fails at once.
    bool plain =
        !name.empty() && name.size() <= 63 && !(name.front() >= '0' && name.front() <= '9');
    for (char c : name)
        plain = plain && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                          (c >= 'A' && c <= 'Z') || c == '_');
    if (!plain)
        throw DbError("Not a plain name in " + std::string(where) + ": \"" + std::string(name) +
                      "\" (letters, digits and underscore, not starting with a digit, at most 63)");
    return std::string(name);
}

std::vector<std::string> officeList(std::string_view text, std::string_view where) {
    std::vector<std::string> names;
    // Using <= lets the loop look at the piece after the last comma. That piece is skipped when it
    // is empty, so "A," gives {"A"}, while an empty piece before a comma (",A" or "A,,B") is
    // checked and throws. An empty text gives an empty list.
    for (std::size_t from = 0; from <= text.size();) {
        std::size_t comma = text.find(',', from);
        if (comma == std::string_view::npos)
            comma = text.size();
        const std::string one = trimControls(std::string(text.substr(from, comma - from)));
        if (!one.empty() || comma < text.size())
            names.push_back(checkedOfficeName(one, where));
        from = comma + 1;
    }
    return names;
}

std::vector<DatabaseSettings> officeSettings(const DatabaseSettings &s,
                                             const std::vector<std::string> &chosen) {
    // A non-empty chosen list wins over offices= even when both are set.
    const std::vector<std::string> &names = !chosen.empty() ? chosen : s.offices;
    // With no list at all the settings come back unchanged, on either engine.
    if (names.empty())
        return {s};
    if (s.engine != Engine::Postgresql)
        throw DbError("Several offices need the PostgreSQL engine ([Database] engine=postgresql)");
    std::vector<DatabaseSettings> out;
    for (const auto &name : names) {
        // Each copy keeps the engine, connection and shared schema but names its own office. Its
        // offices list is cleared, so calling officeSettings again on a copy gives that copy
        // alone.
        DatabaseSettings one = s;
        one.office = checkedOfficeName(name, "the list of offices");
        one.offices.clear();
        out.push_back(std::move(one));
    }
    return out;
}

DatabaseSettings databaseSettingsFrom(const IniContents &mainIni) {
    DatabaseSettings s;
    const std::string engine =
        upperAscii(trimControls(mainIni.readString("Database", "engine", "")));
    if (engine == "POSTGRESQL") {
        s.engine = Engine::Postgresql;
        s.connection = mainIni.readString("Database", "connection", "");
        // A password in the string is still used; only a warning is given.
        if (holdsPassword(s.connection))
            warnPasswordInSettings("Kvo_main.ini");
        const std::string office = trimControls(mainIni.readString("Database", "office", ""));
        if (!office.empty())
            s.office = checkedOfficeName(office, "[Database] office");
        const std::string shared = trimControls(mainIni.readString("Database", "shared", ""));
        if (!shared.empty())
            s.shared = checkedOfficeName(shared, "[Database] shared");
        s.offices = officeList(trimControls(mainIni.readString("Database", "offices", "")),
                               "[Database] offices");
    } else if (!engine.empty() && engine != "SQLITE") {
        throw DbError("Unknown database engine in Kvo_main.ini: " + engine +
                      " (sqlite or postgresql)");
    }
    return s;
}

DatabaseSettings databaseSettingsFor(const std::string &baseDir) {
    return databaseSettingsFrom(IniFile(programDirOf(baseDir) + "Kvo_main.ini").load());
}
// Settings are read from the raw baseDir; programDirOf strips trailing slashes itself, so the
// missing "/" added below does not matter here.
Database::Database(std::string baseDir) : Database(baseDir, databaseSettingsFor(baseDir)) {}

Database::Database(std::string baseDir, const DatabaseSettings &settings) {
    // The backends need baseDir to end with "/". An empty baseDir stays empty.
    if (!baseDir.empty() && baseDir.back() != '/')
        baseDir += '/';
    base_ = baseDir;
    // Any engine other than Postgresql opens SQLite, which takes only tendCallTables from the
    // settings.
    engine_ = settings.engine == Engine::Postgresql
                  ? openPostgresBackend(baseDir, settings)
                  : openSqliteBackend(baseDir, settings.tendCallTables);
}

Database::~Database() = default;

const std::string &Database::baseDir() const {
    return base_;
}

Engine Database::engine() const {
    return engine_->kind();
}

int Database::exec(std::string_view text) {
    return engine_->exec(text);
}

int Database::exec(std::string_view text, const std::vector<SqlValue> &values) {
    return engine_->execWith(text, values);
}

std::unique_ptr<Cursor> Database::query(std::string_view text) {
    // Cursor's constructor is private and Database is its friend, so std::make_unique cannot reach
    // it; hence the plain new.
    return std::unique_ptr<Cursor>(new Cursor(engine_->query(text)));
}

std::unique_ptr<Cursor> Database::query(std::string_view text,
                                        const std::vector<SqlValue> &values) {
    return std::unique_ptr<Cursor>(new Cursor(engine_->queryWith(text, values)));
}

namespace {

// The statement with its values written in as literals. Throws DbError when the marks and the
// values differ in number.
std::string withValuesWrittenIn(std::string_view text, const std::vector<SqlValue> &values) {
    // Each value is turned into its literal first. A count mismatch from sql::withLiterals
    // (invalid_argument) is passed on as DbError with the default Refused failure.
    std::vector<std::string> literals;
    literals.reserve(values.size());
    for (const SqlValue &v : values)
        literals.push_back(v.literal());
    try {
        return sql::withLiterals(text, literals);
    } catch (const std::invalid_argument &e) {
        throw DbError(e.what());
    }
}

} // namespace

std::unique_ptr<RowSource> Backend::queryWith(std::string_view text,
                                              const std::vector<SqlValue> &values) {
    return query(withValuesWrittenIn(text, values));
}

int Backend::execWith(std::string_view text, const std::vector<SqlValue> &values) {
    return exec(withValuesWrittenIn(text, values));
}

SqlValue SqlValue::number(std::string_view literal) {
    // Accepts an optional sign, at least one digit, then optionally "." followed by at least one
    // digit, and nothing else. "-3.25" and "+5" pass; "5.", ".5" and "1e3" throw. The text is kept
    // as given, so "+05" stays "+05".
    std::size_t i = literal.empty() || (literal[0] != '+' && literal[0] != '-') ? 0 : 1;
    const std::size_t digits = i;
    while (i < literal.size() && literal[i] >= '0' && literal[i] <= '9')
        ++i;
    bool ok = i > digits;
    if (ok && i < literal.size() && literal[i] == '.') {
        const std::size_t fraction = ++i;
        while (i < literal.size() && literal[i] >= '0' && literal[i] <= '9')
            ++i;
        ok = i > fraction;
    }
    if (!ok || i != literal.size())
        throw DbError("Not a number: " + std::string(literal));
    return {Kind::Number, std::string(literal)};
}

std::string SqlValue::literal() const {
    switch (kind) {
    case Kind::Null:
        return "NULL";
    case Kind::Number:
        return value;
    case Kind::Text:
        return sqlLiteral(value);
    }
    // Reached only for a kind outside the three enumerators.
    return "NULL";
}

// Uses the display text, so dates come out as dd.mm.yyyy and NULL as "".
std::vector<std::vector<std::string>> Database::queryAll(std::string_view sql) {
    auto c = query(sql);
    std::vector<std::vector<std::string>> rows;
    while (c->next()) {
        std::vector<std::string> row;
        for (int i = 0; i < c->columnCount(); ++i)
            row.push_back(c->text(i));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string Database::queryValue(std::string_view sql, std::string_view def) {
    auto c = query(sql);
    // A result with a row but no columns also gives def, while a NULL first value gives "", not
    // def.
    if (c->next() && c->columnCount() > 0)
        return c->text(0);
    return std::string(def);
}

std::vector<std::string> Database::tableNames() const {
    return engine_->tableNames();
}

bool Database::tableExists(std::string_view name) const {
    return engine_->tableExists(name);
}

std::string Database::tableFile(std::string_view name) const {
    return engine_->tableFile(name);
}

TableFileInfo Database::tableFileInfo(std::string_view table) const {
    return engine_->tableFileInfo(table);
}

std::vector<std::string> Database::attachedTables() const {
    return engine_->attachedTables();
}

void *Database::nativeHandle() {
    return engine_->nativeHandle();
}

void Database::setOrderCollation(std::string name) {
    engine_->setOrderCollation(std::move(name));
}

void Database::useRussianRulesOnServer() {
    engine_->useRussianRulesOnServer();
}

// ---------------------------------------------------------------------------------------------

Transaction::Transaction(Database &db) : engine_(db.engine_) {
    // If begin throws, the constructor never finishes, so the destructor never runs and nothing is
    // rolled back.
    engine_->begin();
    open_ = true;
}

Transaction::~Transaction() {
    // rollback is noexcept in Backend, so the destructor cannot throw during stack unwinding.
    if (open_)
        engine_->rollback();
}

void Transaction::commit() {
    if (!open_)
        throw DbError("The transaction has ended already");
    // If commit throws, open_ stays true and the destructor rolls back. After a successful commit,
    // a second commit throws.
    engine_->commit();
    open_ = false;
}

// ---------------------------------------------------------------------------------------------

Cursor::Cursor(std::unique_ptr<RowSource> rows) : rows_(std::move(rows)) {}

// Defaulted here, where engine.h makes RowSource complete, because unique_ptr needs the complete
// type to destroy it.
Cursor::~Cursor() = default;

int Cursor::columnCount() const {
    return rows_->columnCount();
}

std::string Cursor::columnName(int col) const {
    return rows_->columnName(col);
}

ColumnKind Cursor::columnKind(int col) const {
    return rows_->columnKind(col);
}

bool Cursor::next() {
    return rows_->next();
}

std::string Cursor::rawText(int col) const {
    return rows_->rawText(col);
}

std::string Cursor::text(int col) const {
    return rows_->text(col);
}

bool Cursor::isNull(int col) const {
    return rows_->isNull(col);
}

long long Cursor::integer(int col) const {
    return rows_->integer(col);
}

double Cursor::real(int col) const {
    return rows_->real(col);
}

} // namespace kvo
