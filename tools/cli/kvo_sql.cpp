// kvo-sql BASEDIR STATEMENT: runs one statement on a database folder and prints its rows,
// fields separated by "|".
#include "database.h"
#include "russian_text.h"
#include "usage.h"

#include <cstdio>

namespace {
const char *const kUsage =
    "usage: kvo-sql [--] BASEDIR STATEMENT\n"
    "Runs one statement (the programs' dialect) on the database folder BASEDIR with the\n"
    "administrator program's text rules. A SELECT prints its rows, fields separated by \"|\";\n"
    "any other statement prints the number of rows it changed. A statement that starts with\n"
    "\"-\" follows \"--\".\n"
    "Exit status: 0 done, 1 the database or the statement failed, 2 wrong arguments.\n";
}

int main(int argc, char **argv) {
    std::vector<std::string> args;
    if (auto status = kvo::cli::positionalArguments(argc, argv, kUsage, &args))
        return *status;
    if (args.size() != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        kvo::Database db(args[0]);
        kvo::installRussianTextRules(db); // the same text rules as the administrator program
        std::string sql = args[1];
        std::size_t first = sql.find_first_not_of(" \t\r\n");
        bool select = first != std::string::npos && (sql.compare(first, 6, "SELECT") == 0 ||
                                                     sql.compare(first, 6, "select") == 0);
        if (!select) {
            std::printf("%d rows changed\n", db.exec(sql));
            return 0;
        }
        auto c = db.query(sql);
        while (c->next()) {
            for (int i = 0; i < c->columnCount(); ++i)
                std::printf("%s%s", i ? "|" : "", c->text(i).c_str());
            std::printf("\n");
        }
    } catch (const kvo::DbError &e) {
        std::fprintf(stderr, "kvo-sql: %s\n", e.what());
        return 1;
    }
    return 0;
}
