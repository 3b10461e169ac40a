// kvo-bill: prices a subscriber's calls of the active call table, as the tariffication window
// does, and prints the bill as UTF-8 text. Runs without a display (month-end runs from cron).
#include <QDate>
#include <QLocale>
#include <QString>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

// Core (no Qt)
#include "database.h"
#include "ini_file.h"
#include "schema.h"

// Pricing (Qt Core)
#include "database_lookups.h"
#include "money_format.h"
#include "pricing.h"
#include "subscriber_bill.h"

using namespace kvo::admin;

namespace {

enum Exit { Done = 0, StatementFailed = 1, Usage = 2, LineMissing = 3, NoRecords = 4 };

const char *const kHelp =
    "usage: kvo-bill DIR --ext N [--from dd.mm.yyyy --to dd.mm.yyyy]\n"
    "       kvo-bill DIR --all [--from dd.mm.yyyy --to dd.mm.yyyy]\n"
    "Prices the calls of internal subscriber N (or of every subscriber of the directory, one\n"
    "after another) in the active call table of the program directory DIR, with the tariff\n"
    "zones and settings ([Tarifikator] Mkod, DelayYes, DelaySec of Kvo_main.ini) the\n"
    "tariffication window uses. The period applies only when both dates are given.\n"
    "Output (UTF-8): one line per call, newest first,\n"
    "  CO|Дата|Время|Номер|Продолжит.|Стоимость|Зона|Информация\n"
    "then \"Количество записей: N\" and \"Итого: X\"; with --all each subscriber's block opens\n"
    "with \"Абонент: N - name\" and a grand total ends the bill.\n"
    "Exit status: 0 done, 1 a statement failed, 2 wrong arguments, 3 a line of a call is missing\n"
    "from the external lines directory (the notice on stderr), 4 no records.\n";

void out(const QString &line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

void err(const QString &line) {
    std::fputs(("kvo-bill: " + line).toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
}

struct Options {
    std::string dir;
    QString ext;
    bool all = false;
    QString from, to;
};

std::optional<Options> parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](QString &into) {
            if (i + 1 >= argc)
                return false;
            into = QString::fromLocal8Bit(argv[++i]).trimmed();
            return true;
        };
        if (a == "--ext") {
            if (!value(o.ext))
                return std::nullopt;
        } else if (a == "--from") {
            if (!value(o.from))
                return std::nullopt;
        } else if (a == "--to") {
            if (!value(o.to))
                return std::nullopt;
        } else if (a == "--all") {
            o.all = true;
        } else if (!a.empty() && a[0] != '-' && o.dir.empty()) {
            o.dir = a;
        } else {
            return std::nullopt;
        }
    }
    bool number = false;
    o.ext.toLongLong(&number);
    if (o.dir.empty() || o.all == !o.ext.isEmpty() || (!o.all && !number))
        return std::nullopt;
    for (const QString &d : {o.from, o.to})
        if (!d.isEmpty() && !QDate::fromString(d, QStringLiteral("dd.MM.yyyy")).isValid())
            return std::nullopt;
    return o;
}

struct Subscriber {
    QString ext, name;
};

// One subscriber's bill; Done, or the exit status that ends the program.
Exit bill(kvo::Database &db, DatabaseLookups &lookups, const QString &table, const Options &o,
          const Subscriber &s, const TarifSettings &settings, kvo::Money &grand, int &billed) {
    const SubscriberBill b = billSubscriber(db, lookups, table, s.ext, o.from, o.to, settings);
    switch (b.status) {
    case SubscriberBill::Status::Failed:
        return StatementFailed;
    case SubscriberBill::Status::LineMissing:
        err(missingLineNotice(b.missingLine));
        return LineMissing;
    case SubscriberBill::Status::Done:
        break;
    }
    if (b.rows.empty())
        return Done;
    if (o.all)
        out(QStringLiteral("Абонент: ") + s.ext + QStringLiteral(" - ") + s.name);
    for (const CallRow &r : b.rows)
        out(listCells(r).join(QLatin1Char('|')));
    out(QStringLiteral("Количество записей: ") + QString::number(b.rows.size()));
    out(QStringLiteral("Итого: ") + formatCurrency(b.total));
    if (b.notPriced > 0)
        err(s.ext + QStringLiteral(": ") + notPricedNotice(b.notPriced));
    grand += b.total;
    ++billed;
    return Done;
}

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kHelp, stdout);
            return Done;
        }
    const auto options = parse(argc, argv);
    if (!options) {
        std::fputs(kHelp, stderr);
        return Usage;
    }
    const Options &o = *options;
    // Bills are read in the Russian form even where cron runs with the C locale.
    if (QLocale::system().language() == QLocale::C)
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    else
        QLocale::setDefault(QLocale::system());

    std::string dir = o.dir;
    if (dir.back() != '/')
        dir += '/';
    TarifSettings settings;
    std::string active = "DIAL";
    try {
        const kvo::IniContents ini = kvo::IniFile(dir + "Kvo_main.ini").load();
        active = ini.readString("MAIN", "Active", "DIAL");
        settings.mkod = QString::fromStdString(ini.readString("Tarifikator", "Mkod", "8"));
        settings.delayYes = ini.readBool("Tarifikator", "DelayYes", false);
        settings.delaySec = ini.readInteger("Tarifikator", "DelaySec", 0);
    } catch (const std::exception &e) {
        err(QString::fromStdString(e.what()));
        return StatementFailed;
    }

    try {
        kvo::Database db(dir + "Base");
        if (!kvo::isPlainTableName(active) || !kvo::isCallTableName(active) ||
            !db.tableExists(active)) {
            err(QStringLiteral("the active table is not a call table: ") +
                QString::fromStdString(active));
            return StatementFailed;
        }
        const QString table = QString::fromStdString(active).toUpper();
        DatabaseLookups lookups(db, [](const QString &message, const QString &statement) {
            err(message + QStringLiteral("\n") + statement);
        });

        std::vector<Subscriber> subscribers;
        if (o.all) {
            const QStringList statement = pricing::subscriberListStatement();
            try {
                auto c = db.query(statement.join(QLatin1Char('\n')).toStdString());
                while (c->next())
                    subscribers.push_back(
                        {QString::fromStdString(c->text(0)), QString::fromStdString(c->text(1))});
            } catch (const kvo::DbError &e) {
                lookups.report(QString::fromStdString(e.what()), statement.join('\n'));
                return StatementFailed;
            }
        } else {
            subscribers.push_back({o.ext, {}});
        }

        kvo::Money grand;
        int billed = 0;
        for (const Subscriber &s : subscribers)
            if (const Exit e = bill(db, lookups, table, o, s, settings, grand, billed); e != Done)
                return e;
        if (billed == 0) {
            err(QStringLiteral("Не найдено ни одной записи!"));
            return NoRecords;
        }
        if (o.all)
            out(QStringLiteral("Итого по всем абонентам: ") + formatCurrency(grand));
    } catch (const kvo::DbError &e) {
        err(QString::fromStdString(e.what()));
        return StatementFailed;
    } catch (const kvo::MoneyOverflow &e) {
        err(QString::fromStdString(e.what()));
        return StatementFailed;
    }
    std::fflush(stdout);
    return Done;
}
