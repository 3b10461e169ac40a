// kvo-install DIR: creates or refreshes a program directory from the programs beside it.
#include "installer.h"
#include "paths.h"
#include "secret_text.h"
#include "usage.h" // tools/cli

#include <cstdio>
#include <cstring>
#include <exception>

namespace {
const char *const kUsage =
    "usage: kvo-install [--postgresql CONNECTION] [--] DIR\n"
    "Creates the program directory DIR, or refreshes it, from the programs beside kvo-install:\n"
    "the programs and libraries, Base/ with every installation table (empty when new; the rows\n"
    "of an existing one are kept and tables of an older shape rebuilt around them), Filters/\n"
    "with the shipped layouts (a layout the user changed is kept), Temp/, the help page and a\n"
    "default Kvo_main.ini when there is none.\n"
    "\n"
    "  --postgresql CONNECTION  keep the tables in a PostgreSQL database instead of Base/:\n"
    "                           CONNECTION is a libpq connection string (\"host=db.office\n"
    "                           dbname=kvo user=kvo\"); writes [Database] engine=postgresql\n"
    "                           and connection into Kvo_main.ini and creates the installation\n"
    "                           tables missing in that database's current schema. Keep the\n"
    "                           password in ~/.pgpass (mode 0600), a file named by passfile=\n"
    "                           or PGPASSWORD; a password= in CONNECTION is kept in\n"
    "                           Kvo_main.ini, which is then made unreadable for others (at\n"
    "                           most mode 0640), with a warning. No password is ever printed.\n"
    "Exit status: 0 done, 1 a file or folder could not be written, 2 wrong arguments.\n";
}

int main(int argc, char **argv) {
    std::vector<std::string> args;
    std::string postgres;
    // --postgresql takes the next argument; the rest is read as before.
    std::vector<char *> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--"))
            for (; i < argc; ++i)
                rest.push_back(argv[i]);
        else if (!std::strcmp(argv[i], "--postgresql")) {
            if (i + 1 >= argc || !*argv[i + 1]) {
                std::fputs(kUsage, stderr);
                return 2;
            }
            postgres = argv[++i];
        } else
            rest.push_back(argv[i]);
    }
    if (auto status = kvo::cli::positionalArguments(static_cast<int>(rest.size()), rest.data(),
                                                    kUsage, &args))
        return *status;
    if (args.size() != 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        auto report = kvo::install(args[0], kvo::programDir(), postgres);
        for (const auto &p : report.installed)
            std::printf("installed %s\n", p.c_str());
        for (const auto &p : report.upgraded)
            std::printf("upgraded %s (rows kept)\n", p.c_str());
        for (const auto &p : report.kept)
            std::printf("kept %s (changed by the user)\n", p.c_str());
        if (report.passwordKept)
            std::printf("restricted Kvo_main.ini to mode %04o: its connection holds a password\n",
                        report.settingsMode);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kvo-install: %s\n", kvo::maskSecrets(e.what(), postgres).c_str());
        return 1;
    }
    return 0;
}
