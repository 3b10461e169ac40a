// kvo-backup DIR DEST | --restore BACKUP DIR: a consistent copy of an installation while it
// runs, and its return.
#include "arguments.h"
#include "backup.h"
#include "database.h"
#include "secret_text.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The help text that kvo::cli::runTool prints for --help, through kTool.
const char *const kUsage =
    "usage: kvo-backup [--] DIR DEST\n"
    "       kvo-backup --restore [--] BACKUP DIR\n"
    "Copies every table of program directory DIR, its Kvo_main.ini, the layouts in Filters/ and\n"
    "the lines kept in Temp/Lost*.log into the new folder DEST, while the terminal, kvo-capture\n"
    "or kvo-import go on writing: each table is read in one transaction (SQLite's online\n"
    "backup), so the copy holds every call stored before that moment and no writer waits. DEST\n"
    "must not exist; it is written as DEST.part and renamed once complete.\n"
    "\n"
    "  --restore  puts the copy BACKUP back into program directory DIR: each table is replaced\n"
    "             in one transaction, the settings and layouts are rewritten, Lost logs are\n"
    "             added where DIR has none of that name. Stop the capture first, or the calls\n"
    "             it stored since the copy are gone with the table they were in.\n"
    "\n"
    "On PostgreSQL the tables are on the server: kvo-backup runs pg_dump of the installation's\n"
    "schema into DEST/kvo.pgdump (beside the settings and layouts), or prints the command to run\n"
    "where pg_dump is missing; --restore prints the pg_restore command.\n"
    "Exit status: 0 done, 1 failure, 2 wrong arguments.\n";

const kvo::cli::Tool kTool{"kvo-backup", kUsage};

// Wraps the argument in single quotes for a POSIX shell; each quote inside becomes '\'' (close,
// escaped quote, reopen), so "it's" is shown as 'it'\''s' and the printed line can be pasted as it
// is.
std::string quoted(const std::string &s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Joins the quoted arguments with single spaces and passes the line, with the connection string,
// through kvo::maskSecrets before anything shows it in a message.
std::string shown(const std::vector<std::string> &command, const std::string &connection) {
    std::string line;
    for (const auto &a : command)
        line += (line.empty() ? "" : " ") + quoted(a);
    return kvo::maskSecrets(line, connection);
}

// Runs a program found on PATH with an argument list; its exit status, 127 when missing.
int run(const std::vector<std::string> &command) {
    // The child builds a null-terminated argv and lets execvp search PATH; if exec fails it leaves
    // with _exit(127), skipping the parent's exit handlers and stdio buffers, so the parent sees
    // 127 for a program that cannot be started.
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (const auto &a : command)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // A failed fork or wait also gives 127.
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0)
        return 127;
    // A child ended by a signal gives 128, which postgres() reports as a failed pg_dump.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Prints e.g. "copied 12 tables and 3 files"; the file count is left out when no other file was
// copied.
void print(const char *verb, const kvo::backup::Report &report) {
    std::printf("%s %zu tables", verb, report.tables.size());
    if (!report.files.empty())
        std::printf(" and %zu files", report.files.size());
    std::printf("\n");
}

// On --restore nothing runs: the Failure carries the pg_restore command for BACKUP/kvo.pgdump and
// exit status 1. Otherwise the schema is read, DEST and DEST/Filters are made, pg_dump writes
// DEST/kvo.pgdump, and the settings and layouts are copied beside it.
int postgres(const kvo::cli::Arguments &args, const std::string &dir,
             const kvo::DatabaseSettings &settings) {
    namespace fs = std::filesystem;
    if (args.has("--restore")) {
        // Under --restore the first positional is BACKUP.
        const std::string dump = (fs::path(args.positional()[0]) / "kvo.pgdump").string();
        throw kvo::cli::Failure(1, "the tables are on the PostgreSQL server; restore them with: " +
                                       shown({"pg_restore", "--clean", "--if-exists", "--no-owner",
                                              "--dbname=" + settings.connection, dump},
                                             settings.connection));
    }
    const std::string dest = args.positional()[1];
    kvo::Database db((fs::path(dir) / "Base").string(), settings);
    // The schema is read before DEST is made, so a database that cannot be reached leaves no
    // folder.
    const std::string schema = db.queryValue("SELECT current_schema()");
    std::error_code ec;
    // Checked first, because create_directories would accept a folder that already exists.
    if (fs::exists(dest))
        throw kvo::cli::Failure(1, dest + " exists already: name a new folder");
    fs::create_directories(fs::path(dest) / "Filters", ec);
    if (ec)
        throw kvo::cli::Failure(1, "cannot create " + dest + ": " + ec.message());
    // A failed dump leaves no folder that looks like a backup.
    auto fail = [&](const std::string &message) {
        // The error code is ignored: the Failure below is what gets reported.
        fs::remove_all(dest, ec);
        throw kvo::cli::Failure(1, message);
    };
    const auto command =
        kvo::backup::pgDumpCommand(settings.connection, schema, dest + "/kvo.pgdump");
    const int status = run(command);
    // 127 comes from run(): pg_dump was not found on PATH, or the process could not be started.
    if (status == 127)
        fail("pg_dump is missing (Debian package postgresql-client); run: " +
             shown(command, settings.connection));
    if (status != 0)
        fail("pg_dump failed (status " + std::to_string(status) +
             "): " + shown(command, settings.connection));
    auto copy = [&](const fs::path &from, const fs::path &to) {
        // copy_file with default options fails when the target exists, so a false return and a set
        // error code are both treated as failure.
        if (!fs::copy_file(from, to, ec) || ec)
            fail("cannot copy " + from.string() + " to " + to.string() + ": " + ec.message());
    };
    copy(fs::path(dir) / "Kvo_main.ini", fs::path(dest) / "Kvo_main.ini");
    // Only regular files of Filters/ are copied; subfolders are skipped.
    for (const auto &e : fs::directory_iterator(fs::path(dir) / "Filters"))
        if (e.is_regular_file())
            copy(e.path(), fs::path(dest) / "Filters" / e.path().filename());
    std::printf("schema %s dumped into %s/kvo.pgdump\n", schema.c_str(), dest.c_str());
    return 0;
}

int body(const kvo::cli::Arguments &args) {
    namespace fs = std::filesystem;
    // Exactly two folders; under --restore they are BACKUP DIR, otherwise DIR DEST.
    if (args.positional().size() != 2)
        throw kvo::cli::ArgumentError("two folders are needed");
    const bool restore = args.has("--restore");
    const std::string dir = args.positional()[restore ? 1 : 0];
    // A backup needs DIR/Kvo_main.ini; a restore also accepts any existing folder, since
    // restoreSqlite makes Base/, Filters/ and Temp/.
    if (!fs::exists(fs::path(dir) / "Kvo_main.ini") && !(restore && fs::is_directory(dir)))
        throw kvo::cli::Failure(1, dir + " is not a program directory (no Kvo_main.ini); make "
                                         "one with kvo-install");
    kvo::DatabaseSettings settings;
    // Without Kvo_main.ini the settings stay default-constructed, and the engine check below
    // decides with those.
    if (fs::exists(fs::path(dir) / "Kvo_main.ini"))
        settings = kvo::databaseSettingsFor((fs::path(dir) / "Base").string());
    if (settings.engine == kvo::Engine::Postgresql)
        return postgres(args, dir, settings);
    if (restore)
        print("restored", kvo::backup::restoreSqlite(args.positional()[0], dir));
    else
        print("copied", kvo::backup::backupSqlite(dir, args.positional()[1]));
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // --restore is the only known option and it is a flag; runTool turns the exceptions thrown by
    // body into exit statuses.
    return kvo::cli::runTool(kTool, argc, argv, {{}, {"--restore"}}, body);
}
