// kvo-install DIR: creates or refreshes a program directory from the programs beside it.
#include "arguments.h" // tools/cli
#include "installer.h"
#include "paths.h"
#include "secret_text.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {
const char *const kUsage =
    "usage: kvo-install [--postgresql CONNECTION] [--] DIR\n"
    "       kvo-install --help | --version\n"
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
    "Options take their value as \"--opt value\" or \"--opt=value\"; \"--\" ends the options.\n"
    "Exit status: 0 done, 1 a file or folder could not be written, 2 wrong arguments.\n";

const kvo::cli::Tool kTool{"kvo-install", kUsage};

// A library's message may run over several lines (libpq adds a hint): one line on stderr.
std::string oneLine(std::string text) {
    std::string out;
    bool gap = false;
    for (const char c : text) {
        const bool space = c == '\n' || c == '\r' || c == '\t' || c == ' ';
        if (space) {
            gap = !out.empty();
            continue;
        }
        if (gap)
            out += ' ';
        gap = false;
        out += c;
    }
    return out;
}

int install(const kvo::cli::Arguments &a) {
    if (a.positional().size() != 1)
        throw kvo::cli::ArgumentError(a.positional().empty()
                                          ? "no program directory given"
                                          : "one program directory only, not " +
                                                std::to_string(a.positional().size()));
    const std::string postgres = a.value("--postgresql");
    if (a.has("--postgresql") && postgres.empty())
        throw kvo::cli::ArgumentError("--postgresql needs a connection string");
    try {
        auto report = kvo::install(a.positional()[0], kvo::programDir(), postgres);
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
        throw kvo::cli::Failure(kvo::cli::Failed, oneLine(kvo::maskSecrets(e.what(), postgres)));
    }
    return kvo::cli::Done;
}

} // namespace

int main(int argc, char **argv) {
    return kvo::cli::runTool(kTool, argc, argv, {{"--postgresql"}, {}}, install);
}
