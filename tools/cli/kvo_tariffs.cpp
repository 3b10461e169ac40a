// kvo-tariffs DIR import|export CARRIER FILE: one carrier's tariff zones moved as exchange files
// without a window, for cron backups and nightly price-list loads. Runs the same code as the
// tariff import and export windows and prints their final notice.
#include "tariff_files.h" // admin/directories

#include "program_state.h" // admin/common
#include "routines.h"

#include "database.h" // common
#include "russian_text.h"

#include <QDir>
#include <QLocale>
#include <QStringList>

#include <cstdio>
#include <memory>

namespace {

using namespace kvo::admin;

const char *const kUsage =
    "usage: kvo-tariffs DIR export CARRIER FILE\n"
    "       kvo-tariffs DIR import CARRIER FILE\n"
    "\n"
    "Moves the tariff zones of carrier number CARRIER of the program directory DIR (its Base/)\n"
    "as an exchange file: one line per zone, \"SIGN|ZONE|TS|\", Windows-1251, CR LF.\n"
    "\n"
    "  export   writes the carrier's ordinary zones ordered by signature; the file is replaced\n"
    "           only when complete, so a failed export keeps the old one\n"
    "  import   adds the file's zones to the carrier (Windows-1251, or UTF-8 with a byte-order\n"
    "           mark); a line with an empty signature or zone, an apostrophe, a price that is\n"
    "           not an amount of zero or more, or a signature the carrier has already is not\n"
    "           loaded and goes to Temp/Error.log\n"
    "\n"
    "Prints the windows' final notice. Exit status 0 on success, 1 when the database, the file\n"
    "or a statement fails or any line was not loaded, 2 on a wrong argument.\n";

void print(FILE *to, const QString &line) {
    const QByteArray b = line.toUtf8();
    std::fwrite(b.constData(), 1, static_cast<std::size_t>(b.size()), to);
    std::fputc('\n', to);
}

int usageError(const char *why) {
    std::fprintf(stderr, "kvo-tariffs: %s\n", why);
    std::fputs(kUsage, stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // Prices are written and read with Russian settings, as the windows do.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));

    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    for (const QString &a : args)
        if (a.startsWith(QLatin1Char('-')) && a.size() > 1)
            return usageError(qPrintable(QStringLiteral("unknown option: ") + a));
    if (args.size() != 4)
        return usageError("expected DIR, import or export, CARRIER and FILE");
    const QString &command = args.at(1);
    if (command != QLatin1String("import") && command != QLatin1String("export"))
        return usageError(qPrintable(QStringLiteral("unknown command: ") + command));
    bool number = false;
    const QString carrier = QString::number(args.at(2).toLongLong(&number));
    if (!number)
        return usageError(qPrintable(QStringLiteral("not a carrier number: ") + args.at(2)));
    const QString file = args.at(3);

    ProgramState &p = program();
    p.programDir = QDir(args.at(0)).absolutePath() + QLatin1Char('/');
    p.baseDir = p.programDir + QStringLiteral("Base/");
    try {
        kvo::Database db(p.baseDir.toStdString());
        kvo::installRussianTextRules(db);
        const std::string known =
            db.queryValue("SELECT COUNT(*) FROM CONTRA WHERE CNTR=" + carrier.toStdString(), "0");
        if (known == "0") {
            print(stderr, QStringLiteral("kvo-tariffs: no carrier number ") + carrier);
            return 1;
        }
        if (command == QLatin1String("export")) {
            const tariff_files::ExportResult r = tariff_files::exportZones(db, carrier, file);
            if (!r.ok) {
                print(stderr, QStringLiteral("kvo-tariffs: ") + tariff_files::kExportFailed +
                                  QStringLiteral(": ") + r.error);
                return 1;
            }
            print(stdout, tariff_files::kExportDone);
            return 0;
        }
        const tariff_files::ImportResult r = tariff_files::importZones(db, carrier, file);
        if (!r.read) {
            print(stderr, QStringLiteral("kvo-tariffs: cannot read ") + file);
            return 1;
        }
        print(stdout, tariff_files::importNotice(r));
        return r.notLoaded > 0 ? 1 : 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kvo-tariffs: %s\n", e.what());
        return 1;
    }
}
