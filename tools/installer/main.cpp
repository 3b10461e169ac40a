// kvo-install DIR: creates or refreshes a program directory from the programs beside it.
#include "arguments.h" // tools/cli
#include "installer.h"
#include "paths.h"
#include "pg_rights.h"
#include "secret_text.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {
// Two forms of the command: installing into DIR, and --roles, which only prints SQL, needs
// --office and takes no DIR.
const char *const kUsage =
    "usage: kvo-install [--postgresql CONNECTION [--office NAME [--shared NAME]]\n"
    "                   [--create-roles] [--admin-role ROLE] [--capture-role ROLE]] [--] DIR\n"
    "       kvo-install --roles --office NAME [--shared NAME] [--admin-role ROLE]\n"
    "                   [--capture-role ROLE]\n"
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
    "  --office NAME            several offices on one server: the office's call tables,\n"
    "                           journal and subscribers go to its schema NAME (made when\n"
    "                           missing); written as [Database] office=NAME\n"
    "  --shared NAME            the schema of the tables the offices share (carriers, lines,\n"
    "                           tariff zones and rules, phone book, city directory); written\n"
    "                           as [Database] shared=NAME\n"
    "  --roles                  print the SQL that makes the office's administrator role\n"
    "                           (kvo_admin_<office>) and capture role (kvo_capture_<office>:\n"
    "                           inserts into call tables and journal only) and grants their\n"
    "                           rights, to run as a superuser (psql -f); installs nothing\n"
    "  --create-roles           run that SQL on the server while installing (CONNECTION must\n"
    "                           be a role that may create roles and schemas)\n"
    "  --admin-role ROLE, --capture-role ROLE   other names for the two roles\n"
    "Options take their value as \"--opt value\" or \"--opt=value\"; \"--\" ends the options.\n"
    "Exit status: 0 done, 1 a file or folder could not be written, 2 wrong arguments.\n";

// Name and usage handed to runTool in main.
const kvo::cli::Tool kTool{"kvo-install", kUsage};

// A library's message may run over several lines (libpq adds a hint): one line on stderr.
std::string oneLine(std::string text) {
    // Collapses every run of spaces, tabs, CR and LF into one space and drops those at both ends:
    // "ERROR:  x\nHINT: y\n" becomes "ERROR: x HINT: y".
    std::string out;
    bool gap = false;
    for (const char c : text) {
        const bool space = c == '\n' || c == '\r' || c == '\t' || c == ' ';
        if (space) {
            // A gap before the first kept character is never marked, so leading blanks vanish; a
            // trailing gap is never written, since only a following character emits it.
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

// The roles' SQL as psql runs it.
int printRoles(const kvo::cli::Arguments &a) {
    // install() sends --roles here before any other check, so --roles needs neither DIR nor
    // --postgresql and installs nothing.
    if (!a.has("--office"))
        throw kvo::cli::ArgumentError("--roles needs --office");
    kvo::OfficeRoles roles;
    // officeRoles rejects a name that is not plain, or an administrator and capture with the same
    // name, with std::runtime_error; turned into an argument error, it ends like any wrong
    // argument.
    try {
        roles = kvo::officeRoles(a.value("--office"), a.value("--shared"), a.value("--admin-role"),
                                 a.value("--capture-role"));
    } catch (const std::exception &e) {
        throw kvo::cli::ArgumentError(e.what());
    }
    // Every line that is not a statement starts with "--", a SQL comment, and each statement gets
    // its ";", so the output can go to psql -f unchanged; "\\password" prints as psql's \password
    // command.
    std::printf("-- Office %s: roles, schemas and rights; run as a superuser (psql -f FILE).\n"
                "-- Set each role's password afterwards: \\password %s\n",
                roles.office.c_str(), roles.adminRole.c_str());
    for (const auto &s : kvo::rolesStatements(roles))
        std::printf("%s;\n", s.c_str());
    // Table rights come after the statements that make the roles and schemas, since they apply to
    // tables that only exist once an install has made them.
    std::printf("-- Once kvo-install has made the tables (run again after new call tables):\n");
    for (const auto &s : kvo::tableRightsStatements(roles))
        std::printf("%s;\n", s.c_str());
    return kvo::cli::Done;
}

int install(const kvo::cli::Arguments &a) {
    if (a.has("--roles"))
        return printRoles(a);
    // Exactly one DIR: none and two or more both end as argument errors, the latter naming the
    // count.
    if (a.positional().size() != 1)
        throw kvo::cli::ArgumentError(a.positional().empty()
                                          ? "no program directory given"
                                          : "one program directory only, not " +
                                                std::to_string(a.positional().size()));
    const std::string postgres = a.value("--postgresql");
    // has() and value() are told apart so that "--postgresql=" with an empty string is an error
    // rather than an install into Base/.
    if (a.has("--postgresql") && postgres.empty())
        throw kvo::cli::ArgumentError("--postgresql needs a connection string");
    kvo::OfficeInstall office;
    office.office = a.value("--office");
    office.shared = a.value("--shared");
    office.createRoles = a.has("--create-roles");
    office.adminRole = a.value("--admin-role");
    office.captureRole = a.value("--capture-role");
    // --office, --shared and --create-roles only mean something with a server.
    if (!a.has("--postgresql") && (a.has("--office") || a.has("--shared") || office.createRoles))
        throw kvo::cli::ArgumentError("offices and roles need --postgresql");
    if (a.has("--shared") && !a.has("--office"))
        throw kvo::cli::ArgumentError("--shared needs --office");
    try {
        // The names are checked here, before kvo::install writes any file; with no --office the
        // office given is "x", so only the shared and role names, and the roles being different,
        // decide.
        kvo::officeRoles(office.office.empty() ? "x" : office.office, office.shared,
                         office.adminRole, office.captureRole);
    } catch (const std::exception &e) {
        throw kvo::cli::ArgumentError(e.what());
    }
    try {
        // postgres is "" without --postgresql, which kvo::install takes as keeping the tables in
        // Base/.
        auto report = kvo::install(a.positional()[0], kvo::programDir(), postgres, office);
        for (const auto &p : report.installed)
            std::printf("installed %s\n", p.c_str());
        for (const auto &p : report.upgraded)
            std::printf("upgraded %s (rows kept)\n", p.c_str());
        for (const auto &p : report.kept)
            std::printf("kept %s (changed by the user)\n", p.c_str());
        // settingsMode is what keepFromOthers left of the file's mode: a file at 0644 prints 0640.
        if (report.passwordKept)
            std::printf("restricted Kvo_main.ini to mode %04o: its connection holds a password\n",
                        report.settingsMode);
    } catch (const std::exception &e) {
        // Any failure of the install ends as Failed; maskSecrets is given the connection so its
        // password never reaches stderr, and oneLine joins libpq's multi-line messages.
        throw kvo::cli::Failure(kvo::cli::Failed, oneLine(kvo::maskSecrets(e.what(), postgres)));
    }
    return kvo::cli::Done;
}

} // namespace

int main(int argc, char **argv) {
    // The first list holds the options that take a value, the second those that stand alone, as in
    // kUsage.
    return kvo::cli::runTool(
        kTool, argc, argv,
        {{"--postgresql", "--office", "--shared", "--admin-role", "--capture-role"},
         {"--roles", "--create-roles"}},
        install);
}
