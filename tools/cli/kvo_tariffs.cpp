// kvo-tariffs DIR import|export CARRIER FILE: one carrier's tariff zones moved as exchange files
// without a window, for cron backups and nightly price-list loads. Runs the same code as the
// tariff import and export windows and prints their final notice.
#include "tariff_files.h" // admin/directories

#include "installation.h" // admin/common
#include "program_state.h"
#include "routines.h"

#include "database.h" // common
#include "russian_text.h"

#include <QLocale>
#include <QStringList>

#include <cstdio>
#include <memory>

#include "arguments.h" // tools/cli

namespace {

using namespace kvo::admin;

const kvo::cli::Tool kTool{
    "kvo-tariffs",
    "usage: kvo-tariffs [--] DIR export CARRIER FILE\n"
    "       kvo-tariffs [--] DIR import CARRIER FILE\n"
    "\n"
    "Moves the tariff zones of carrier number CARRIER of the program directory DIR (its Base/)\n"
    "as an exchange file: one line per zone, \"SIGN|ZONE|TS|\", Windows-1251, CR LF. A zone\n"
    "with rating rules is followed by one line per price with its day and rules,\n"
    "\"SIGN|ZONE|TS|DAY|BLOCKS|FEE|MINIMUM|PERIODS|\"; the import writes them as they stand.\n"
    "\n"
    "  export   writes the carrier's ordinary zones ordered by signature; the file is replaced\n"
    "           only when complete, so a failed export keeps the old one\n"
    "  import   adds the file's zones to the carrier (UTF-8 when the file starts with a\n"
    "           byte-order mark or is valid UTF-8 that is not plain ASCII, else Windows-1251);\n"
    "           a line with an empty signature or zone, an apostrophe, a price that is not an\n"
    "           amount of zero or more, or a signature the carrier has already is not loaded\n"
    "           and goes to Temp/Error.log\n"
    "\n"
    "Prints the windows' final notice. Exit status: 0 done, 1 the database, the file or a\n"
    "statement failed or a line was not loaded, 2 wrong arguments, 3 no such carrier.\n"};

// fwrite is given the byte count, so the whole UTF-8 text is written whatever it contains,
// followed by a single "\n".
void print(FILE *to, const QString &line) {
    const QByteArray b = line.toUtf8();
    std::fwrite(b.constData(), 1, static_cast<std::size_t>(b.size()), to);
    std::fputc('\n', to);
}

// Arguments are checked in order (count, command, carrier number) before the directory is opened,
// so a mistyped command fails with wrong arguments and never touches the database.
int run(const kvo::cli::Arguments &a) {
    namespace cli = kvo::cli;
    const auto &args = a.positional();
    if (args.size() != 4)
        throw cli::ArgumentError("expected DIR, import or export, CARRIER and FILE");
    const QString command = QString::fromStdString(args[1]);
    if (command != QLatin1String("import") && command != QLatin1String("export"))
        throw cli::ArgumentError("unknown command: " + args[1]);
    // The carrier goes through toLongLong and back to text. Any digits the parse accepts reach the
    // SQL below as a plain integer, so "007" becomes "7", and text that is not a number is refused
    // with wrong arguments.
    bool number = false;
    const QString carrier = QString::number(QString::fromStdString(args[2]).toLongLong(&number));
    if (!number)
        throw cli::ArgumentError("not a carrier number: " + args[2]);
    const QString file = QString::fromStdString(args[3]);

    Installation in(QString::fromStdString(args[0]));
    in.makeCurrent(); // rejected lines go to this directory's Temp/Error.log
    kvo::Database &db = in.database();
    // The count of CONTRA rows with this CNTR is compared as text with "0", the fallback
    // queryValue is given. No such row means exit status 3 (MissingReference), before any file is
    // read or written.
    const std::string known =
        db.queryValue("SELECT COUNT(*) FROM CONTRA WHERE CNTR=" + carrier.toStdString(), "0");
    if (known == "0")
        throw cli::Failure(cli::MissingReference, "no carrier number " + carrier.toStdString() +
                                                      " (add it in the carriers directory first)");
    if (command == QLatin1String("export")) {
        // An export failure reports kExportFailed joined with the result's own error text and
        // exits with Failed; success prints kExportDone.
        const tariff_files::ExportResult r = tariff_files::exportZones(db, carrier, file);
        if (!r.ok)
            throw cli::Failure(
                cli::Failed,
                (tariff_files::kExportFailed + QStringLiteral(": ") + r.error).toStdString());
        print(stdout, tariff_files::kExportDone);
        return cli::Done;
    }
    // read false means the file could not be read at all, which is a plain failure. Otherwise the
    // import notice is printed even when lines were rejected.
    const tariff_files::ImportResult r = tariff_files::importZones(db, carrier, file);
    if (!r.read)
        throw cli::Failure(cli::Failed, "cannot read " + file.toStdString());
    print(stdout, tariff_files::importNotice(r));
    // Any rejected line makes the exit status Failed even though the accepted zones stay loaded,
    // so a cron job sees the partial load.
    return r.notLoaded > 0 ? cli::Failed : cli::Done;
}

} // namespace

int main(int argc, char **argv) {
    // Prices are written and read with Russian settings, as the windows do.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // No extra options are declared ({}), so only the four positional arguments and "--" reach
    // run.
    return kvo::cli::runTool(kTool, argc, argv, {}, run);
}
