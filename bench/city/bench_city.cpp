// The city directory window over 1,000,000 entries: time until a part search ('%x%') and a
// sort on the shared address key show their first rows, and the process's peak memory.
// Optional argument: the number of entries.
#include "city.h"
#include "data_module.h"
#include "database.h"
#include "process_memory.h"
#include "program_state.h"
#include "schema.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Millisecond targets checked at the end of main: both part searches that find rows must show them
// within kSearchTargetMs, and the slower of the two unindexed sorts within kSortTargetMs.
constexpr qint64 kSearchTargetMs = 500;
constexpr qint64 kSortTargetMs = 1500;
// 300 MB in kilobytes (307200), the unit of the VmHWM figure statusKb returns; the peak must stay
// strictly below it.
constexpr long kMemoryTargetKb = 300 * 1024;

// Names a town directory might hold: 47 organisations (most entries are private persons), 81
// settlements (65 places and 16 city districts), 114 streets, surnames with initials.
QStringList offices() {
    QStringList out;
    const char *kinds[] = {"ООО", "АО", "МУП", "ГБУ", "ИП"};
    const char *names[] = {"Ромашка",      "Телеком",   "Заря",  "Восход",   "Стройсервис",
                           "Горводоканал", "Теплосеть", "Школа", "Больница", "Аптека"};
    // 47 distinct names: i % 5 picks the kind, i % 10 the name and i / 10 + 1 the number, so i =
    // 23 gives kinds[3], names[3] and 3; no two values of i share both i % 10 and i / 10.
    for (int i = 0; i < 47; ++i)
        out << QStringLiteral("%1 %2 %3")
                   .arg(QString::fromUtf8(kinds[i % 5]), QString::fromUtf8(names[i % 10]))
                   .arg(i / 10 + 1);
    return out;
}

QStringList places() {
    QStringList out;
    const char *roots[] = {"Берез", "Сосн",  "Липов", "Заречн", "Садов", "Озерн", "Лесн",
                           "Полев", "Светл", "Нов",   "Стар",   "Красн", "Горн"};
    const char *ends[] = {"ка", "ое", "ый", "ово", "ики"};
    // 13 roots times 5 endings is 65, each pair used once: i % 13 picks the root and i / 13 the
    // ending, so i = 14 gives roots[1] with ends[1].
    for (int i = 0; i < 65; ++i)
        out << QString::fromUtf8(roots[i % 13]) + QString::fromUtf8(ends[i / 13]);
    for (int i = 1; i <= 16; ++i)
        out << QStringLiteral("ГО %1").arg(i);
    return out;
}

QStringList streets() {
    QStringList out;
    const char *names[] = {"Ленина",     "Мира",       "Садовая",    "Школьная",  "Советская",
                           "Гагарина",   "Победы",     "Молодежная", "Лесная",    "Центральная",
                           "Набережная", "Кирова",     "Пушкина",    "Заводская", "Полевая",
                           "Строителей", "Пионерская", "Зеленая",    "Новая"};
    const char *kinds[] = {"ул.", "пер.", "пр.", "пл.", "туп.", "б-р"};
    // 6 kinds times 19 names is 114: i / 19 picks the kind and i % 19 the name; the list is then
    // sorted, so its order no longer follows i.
    for (int i = 0; i < 114; ++i)
        out << QString::fromUtf8(kinds[i / 19]) + QLatin1Char(' ') +
                   QString::fromUtf8(names[i % 19]);
    out.sort();
    return out;
}

QStringList surnames() {
    QStringList out;
    for (const char *s :
         {"ИВАНОВ",   "ПЕТРОВ",      "СИДОРОВ",   "КУЗНЕЦОВ",   "СМИРНОВ",  "ПОПОВ",    "ВАСИЛЬЕВ",
          "СОКОЛОВ",  "МИХАЙЛОВ",    "НОВИКОВ",   "ФЕДОРОВ",    "МОРОЗОВ",  "ВОЛКОВ",   "АЛЕКСЕЕВ",
          "ЛЕБЕДЕВ",  "СЕМЕНОВ",     "ЕГОРОВ",    "ПАВЛОВ",     "КОЗЛОВ",   "СТЕПАНОВ", "НИКОЛАЕВ",
          "ОРЛОВ",    "АНДРЕЕВ",     "МАКАРОВ",   "НИКИТИН",    "ЗАХАРОВ",  "ЗАЙЦЕВ",   "СОЛОВЬЕВ",
          "БОРИСОВ",  "ЯКОВЛЕВ",     "ГРИГОРЬЕВ", "РОМАНОВ",    "ВОРОБЬЕВ", "СЕРГЕЕВ",  "КУЗЬМИН",
          "ФРОЛОВ",   "АЛЕКСАНДРОВ", "ДМИТРИЕВ",  "КОРОЛЕВ",    "ГУСЕВ",    "КИСЕЛЕВ",  "ИЛЬИН",
          "МАКСИМОВ", "ПОЛЯКОВ",     "СОРОКИН",   "ВИНОГРАДОВ", "КОВАЛЕВ",  "БЕЛОВ",    "МЕДВЕДЕВ"})
        out << QString::fromUtf8(s);
    return out;
}

// The PHONE table as the installation creates it, filled in one transaction.
bool fillPhone(const QString &file, int rows) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(file.toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    // Synchronous writes off and one transaction for all rows: the fill is only the setup, its
    // time is printed but never checked.
    sqlite3_exec(db, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO PHONE (PHONE, OFFICE, FIO, NP, UL, DOM, KV) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?)",
                           -1, &st, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "fill: %s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return false;
    }
    const QStringList of = offices(), np = places(), ul = streets(), fio = surnames();
    const QString initials = QStringLiteral("АБВГДЕЖЗИКЛМНОПРСТ");
    // A fixed seed gives the same table on every run for a given row count and C library, so
    // timings from different runs compare like with like.
    std::srand(12345);
    bool ok = true;
    auto bind = [st](int i, const QString &v) {
        const QByteArray b = v.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the text, since b is destroyed when the lambda
        // returns, before sqlite3_step reads the bindings.
        sqlite3_bind_text(st, i, b.constData(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    };
    for (int i = 0; i < rows && ok; ++i) {
        // One random number per row; each field divides it by a different number (7, 11, 13 … 29)
        // before taking the remainder, so the fields vary from each other without further calls.
        const int r = std::rand();
        // Phone numbers are unique and rise with the row: 1,000,000 rows run from 2000000 to
        // 2999999.
        bind(1, QString::number(2000000 + i));
        // Only every fifth row has an organisation; the other four get NULL in OFFICE.
        if (i % 5 == 0)
            bind(2, of.at(r % of.size()));
        else
            sqlite3_bind_null(st, 2);
        bind(3, fio.at((r / 7) % fio.size()) + QLatin1Char(' ') +
                    initials.at((r / 11) % initials.size()) + QLatin1Char('.') +
                    initials.at((r / 13) % initials.size()) + QLatin1Char('.'));
        bind(4, np.at((r / 17) % np.size()));
        bind(5, ul.at((r / 19) % ul.size()));
        bind(6, QString::number(1 + (r / 23) % 120));
        if (i % 3)
            bind(7, QString::number(1 + (r / 29) % 200));
        else
            sqlite3_bind_null(st, 7); // a private house
        // The loop stops at the first failed step; the error is printed, the statement finalized,
        // and COMMIT is skipped, so a failed fill reports false and commits nothing.
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    if (!ok)
        std::fprintf(stderr, "fill: %s\n", sqlite3_errmsg(db));
    sqlite3_finalize(st);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Holds the window by a raw pointer, deleted at the end of main; find ends the process when a
// control of that name and type is missing, so a renamed control stops the benchmark instead of
// timing nothing.
struct Window {
    kvo::admin::TFgorod *w;
    template <class T> T *find(const char *name) const {
        T *c = w->findChild<T *>(QString::fromLatin1(name));
        if (!c) {
            std::fprintf(stderr, "no control %s\n", name);
            std::exit(1);
        }
        return c;
    }
    QTableView *grid() const { return find<QTableView>("Grid1"); }
    // Runs what the user asked for and returns the time until the first rows are drawn.
    template <class Act> qint64 shown(Act act) const {
        QElapsedTimer t;
        t.start();
        act();
        // Grabbing the view paints it into a pixmap, so the time includes drawing the first rows
        // and not just running the query.
        grid()->grab();
        return t.elapsed();
    }
    qint64 search() const {
        return shown([this] { find<QPushButton>("Bsearch")->click(); });
    }
    qint64 clickTitle(int section) const {
        // Emitting the header's signal directly stands for a click on the column title without any
        // mouse event.
        return shown([this, section] { emit grid()->horizontalHeader()->sectionClicked(section); });
    }
};

const char *verdict(bool ok) {
    return ok ? "OK" : "MISSED";
}

} // namespace

int main(int argc, char *argv[]) {
    // Runs without a display unless the caller has chosen a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;

    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("Base"));
    QDir(dir.path()).mkpath(QStringLiteral("Temp"));
    {
        // The installation tables are created first, so fillPhone inserts into PHONE.DAT as the
        // installation lays it out.
        kvo::Database db((dir.path() + QStringLiteral("/Base")).toStdString());
        kvo::createInstallationTables(db);
    }
    QElapsedTimer fill;
    fill.start();
    if (!fillPhone(dir.path() + QStringLiteral("/Base/PHONE.DAT"), rows))
        return 1;
    std::printf("filled %d city directory entries in %lld ms\n", rows,
                static_cast<long long>(fill.elapsed()));

    // Set before initProgramState and connectBase, which follow, so the window works on the
    // temporary directory.
    qputenv("KVO_PROGRAM_DIR", dir.path().toLocal8Bit());
    kvo::admin::initProgramState();
    kvo::admin::DataModule data;
    data.connectBase();
    // qus is used here only to print fetchedRows after each timed action, and it is closed before
    // the index is made.
    kvo::admin::Query &qus = data.QuS;

    Window win{new kvo::admin::TFgorod};
    QElapsedTimer t;
    t.start();
    win.w->resize(1100, 800);
    win.w->show(); // reads the preset lists; the first use of PHONE makes its index
    app.processEvents();
    std::printf("window shown with its preset lists: %lld ms\n",
                static_cast<long long>(t.elapsed()));

    // A part of a name found all over the table, then one found nowhere (the whole table read).
    win.find<QCheckBox>("CHfio")->setChecked(false);
    auto *fio = win.find<QLineEdit>("Efio");
    fio->setText(QStringLiteral("ОРОВ"));
    const qint64 likeCommon = win.search();
    std::printf("FIO LIKE '%%ОРОВ%%' first rows shown: %lld ms (%d rows read)\n",
                static_cast<long long>(likeCommon), qus.fetchedRows());
    fio->setText(QStringLiteral("ЩЩЩ"));
    const qint64 likeNone = win.search();
    std::printf("FIO LIKE '%%ЩЩЩ%%' (no match, whole table read): %lld ms\n",
                static_cast<long long>(likeNone));
    fio->clear();
    win.find<QCheckBox>("CHphone")->setChecked(false);
    win.find<QLineEdit>("Ephone")->setText(QStringLiteral("77"));
    const qint64 likePhone = win.search();
    std::printf("PHONE LIKE '%%77%%' first rows shown: %lld ms (%d rows read)\n",
                static_cast<long long>(likePhone), qus.fetchedRows());
    win.find<QLineEdit>("Ephone")->clear();

    // The title "Улица" sorts the whole table by the shared key, then the other way round.
    const qint64 sortAsc = win.clickTitle(4);
    std::printf("ORDER BY NP, UL, DOM, KV ASCENDING first rows shown: %lld ms (%d rows read)\n",
                static_cast<long long>(sortAsc), qus.fetchedRows());
    const qint64 sortDesc = win.clickTitle(4);
    std::printf("ORDER BY NP, UL, DOM, KV DESCENDING first rows shown: %lld ms\n",
                static_cast<long long>(sortDesc));
    // The peak is taken before the index is built, so the memory verdict covers only the searches
    // and sorts.
    const long peakKb = statusKb("VmHWM:");
    std::printf("peak RSS %ld KB\n", peakKb);

    // What an index on the sort key would give: made here, on this copy only.
    t.restart();
    qus.close();
    // The schema prefix PHONE places the index in the database attached under that name on Base1's
    // connection; it lives only in this temporary copy.
    data.Base1.database().exec("CREATE INDEX IF NOT EXISTS PHONE.PHONE_ADDRESS ON PHONE "
                               "(NP COLLATE RU, UL COLLATE RU, DOM COLLATE RU, KV COLLATE RU)");
    std::printf("with an index on PHONE (NP, UL, DOM, KV) in the RU order (made in %lld ms):\n",
                static_cast<long long>(t.elapsed()));
    // These indexed timings are printed for comparison only; the verdicts below use the unindexed
    // sorts.
    const qint64 idxAsc = win.clickTitle(4);
    const qint64 idxDesc = win.clickTitle(4);
    std::printf("  ascending %lld ms, descending %lld ms; peak RSS %ld KB\n",
                static_cast<long long>(idxAsc), static_cast<long long>(idxDesc),
                statusKb("VmHWM:"));

    // The no-match search is reported but not judged; only the two searches that find rows count.
    const bool searchOk = likeCommon <= kSearchTargetMs && likePhone <= kSearchTargetMs;
    const bool sortOk = std::max(sortAsc, sortDesc) <= kSortTargetMs;
    const bool memoryOk = peakKb < kMemoryTargetKb;
    std::printf("%s part search within %lld ms, %s shared-key sort within %lld ms, %s peak "
                "memory under %ld MB\n",
                verdict(searchOk), static_cast<long long>(kSearchTargetMs), verdict(sortOk),
                static_cast<long long>(kSortTargetMs), verdict(memoryOk), kMemoryTargetKb / 1024);
    // The window was made with new and no parent, so it is deleted here, while the application
    // still exists.
    delete win.w;
    return searchOk && sortOk && memoryOk ? 0 : 1;
}
