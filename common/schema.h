#pragma once
// The tables an installation starts with, in the statements that create them.
#include <string>
#include <string_view>
#include <vector>

namespace kvo {

class Database;

// Column widths of a call table: the create statement, the parser's length checks and the
// layout editor's length limits all read them from here.
inline constexpr int kCallLineWidth = 5;    // CO
inline constexpr int kCallNumberWidth = 28; // DIAL
inline constexpr int kCallCdWidth = 5;      // CD

struct TableDefinition {
    std::string name;
    std::string createStatement; // dialect text, lines joined by "\n"
};

// The four-line statement that creates a call table.
std::string callTableCreateStatement(std::string_view name);
// DIAL, BUFFER, EXT, CO, CONTRA, TARIF, BOOK, PHONE, ALERTS in that order.
const std::vector<TableDefinition> &installationTables();
// Creates every installation table whose file is missing.
void createInstallationTables(Database &db);
// Brings the tables of an older installation to the statements above, keeping every row and
// index: a CO table whose line code is VARCHAR(3) is rebuilt with the call tables' width.
// Returns the names of the tables rebuilt (none when all are current). Runs in one
// transaction per table: on a failure (DbError thrown) the table is left as it was.
std::vector<std::string> upgradeInstallationTables(Database &db);

// The tables of the rating rules beyond a price per minute: TARIFP (a zone's prices, each from
// a date, with blocks, fee and minimum), TARIFT (a price's time-of-day periods) and HOLIDAY.
// They are made when the first rule is saved; an installation without them prices as before.
const std::vector<TableDefinition> &ratingTables();
// Creates every rating table whose file is missing.
void createRatingTables(Database &db);

// A call table is a table whose name begins with "DIAL".
bool isCallTableName(std::string_view name);
// Letters, digits and underscore, not starting with a digit: the only names that may be
// spliced into a statement or become a file in Base/.
bool isPlainTableName(std::string_view name);
// The table a file in Base/ holds: the name before ".DAT" (any letter case), upper case, when
// it is a plain table name; "" for every other file ("DIAL.old.DAT" is not a table).
std::string tableNameOfFile(std::string_view fileName);
// "DIAL" + the smallest n >= 1 not among the existing names (case is ignored).
std::string nextCallTableName(const std::vector<std::string> &existing);

// An index the readers of a table need, made by either engine when it first meets the table.
struct IndexDef {
    const char *suffix;  // the index is named TABLE_SUFFIX
    const char *columns; // quoted column list; "%C" stands for " COLLATE <order collation>"
    bool unique;
};
// The indexes of a table (upper-case name); none for a table the engine has no rule for.
std::vector<IndexDef> indexesOf(const std::string &table);
// Directory text sorts by the order collation; call tables and the journal keep plain rules.
bool isDirectoryTable(const std::string &table);

} // namespace kvo
