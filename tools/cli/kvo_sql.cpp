// kvo-sql DIR STATEMENT: runs one statement on a program directory's database and prints its
// rows, fields separated by "|".
#include "database.h"
#include "russian_text.h"

#include "arguments.h"
#include "output.h"

#include <cstdio>
#include <filesystem>

namespace cli = kvo::cli;

namespace {
// DbError thrown while opening the database, installing the text rules, or running the statement
// becomes a Failure with status Failed, which is exit status 1 in the usage text.
const cli::Tool kTool{
    "kvo-sql",
    "usage: kvo-sql [--] DIR STATEMENT\n"
    "Runs one statement (the programs' dialect) on the database of the program directory DIR\n"
    "(or of a Base/ folder named directly) with the administrator program's text rules. A\n"
    "SELECT prints its rows, fields separated by \"|\" (\"|\", \"\\\" and line breaks inside a\n"
    "field written \\|, \\\\, \\n and \\r); any other statement prints the number of rows it\n"
    "changed. A statement that starts with \"-\" follows \"--\".\n"
    "Exit status: 0 done, 1 the database or the statement failed, 2 wrong arguments.\n"};

// A program directory holds Base/; a folder without one is taken as the database folder.
std::string databaseFolder(const std::string &dir) {
    // The error_code overload of is_directory does not throw: a path it cannot inspect counts as
    // having no Base/, so DIR itself is used.
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::path(dir) / "Base";
    // For example, "/srv/kvo" holding Base/ gives "/srv/kvo/Base", while "/srv/kvo/Base" has no
    // Base/ inside and is used as it stands.
    return std::filesystem::is_directory(base, ec) ? base.string() : dir;
}

int run(const cli::Arguments &a) {
    const auto &args = a.positional();
    if (args.size() != 2)
        throw cli::ArgumentError("expected DIR and one STATEMENT");
    try {
        kvo::Database db(databaseFolder(args[0]));
        kvo::installRussianTextRules(db); // the same text rules as the administrator program
        const std::string &sql = args[1];
        // Only leading blanks are skipped, and only an all-upper or all-lower "SELECT" counts.
        // "Select …" or any other first word goes to exec and prints a row count. An empty or
        // blank statement also goes to exec.
        const std::size_t first = sql.find_first_not_of(" \t\r\n");
        const bool select = first != std::string::npos && (sql.compare(first, 6, "SELECT") == 0 ||
                                                           sql.compare(first, 6, "select") == 0);
        if (!select) {
            std::printf("%d rows changed\n", db.exec(sql));
            return cli::Done;
        }
        auto c = db.query(sql);
        // Each field goes through textField so that a "|" inside a value cannot split it. A SELECT
        // with no rows prints nothing and still ends with Done.
        while (c->next()) {
            std::string line;
            for (int i = 0; i < c->columnCount(); ++i)
                line += (i ? "|" : "") + cli::textField(c->text(i));
            std::puts(line.c_str());
        }
    } catch (const kvo::DbError &e) {
        throw cli::Failure(cli::Failed, e.what());
    }
    return cli::Done;
}

} // namespace

int main(int argc, char **argv) {
    return cli::runTool(kTool, argc, argv, {}, run);
}
