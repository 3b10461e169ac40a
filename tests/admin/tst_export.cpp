// The spreadsheet export and the tariff exchange windows against a real program directory with
// the built Kvo_xls.so: every list window written as Temp/BookN.html and read back by
// LibreOffice, old reports never lost, the library's absence told, and tariff files moved
// through TFexport/TFimport from the tariff zones list.
#include "admin_fixture.h"
#include "window_fixture.h"

#include "call_list_model.h"
#include "report_export.h"
#include "tariff_io_windows.h"
#include "tariffs.h"
#include "tfanaliz.h"
#include "tfexcel.h"
#include "twcombo.h"
#include "watched_start.h"

#include "codec.h"
#include "routines.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>

using namespace kvo::admin;
using namespace kvo::admintest::windows;
using kvo::admintest::InfoAnswerer;
using kvo::admintest::ProgramDir;

namespace {

using Rows = QList<QStringList>;

// RFC 4180 fields; trailing empty cells of a row dropped.
Rows parseCsv(const QString &text) {
    // The parser starts with one empty row so the first field has a row to land in, and each
    // newline appends the next row. For example, a,"b""c" followed by a newline gives the row a
    // and b"c, then an empty last row.
    Rows rows(1);
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Inside a quoted field, a doubled quote stands for one quote character. The ++i skips
            // its second half so that it does not close the field.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"')
                field += text[++i];
            else if (c == u'"')
                quoted = false;
            else
                field += c;
        } else if (c == u'"') {
            // A quote opens quoting without being added to the field, so "x" and x yield the same
            // cell.
            quoted = true;
        } else if (c == u',') {
            rows.last() << field;
            field.clear();
        } else if (c == u'\n') {
            rows.last() << field;
            field.clear();
            rows.append(QStringList());
        } else if (c != u'\r') {
            field += c;
        }
    }
    // A final line without a newline still keeps its last field. An empty one would be trimmed
    // below anyway.
    if (!field.isEmpty())
        rows.last() << field;
    // Trailing empty cells are removed from every row. This lets a row compare equal to a shorter
    // expected list even when the sheet has extra empty columns on its right.
    for (QStringList &r : rows)
        while (!r.isEmpty() && r.last().isEmpty())
            r.removeLast();
    return rows;
}

// An unreadable or missing file gives an empty array, so callers compare it as empty content
// instead of failing here.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// On a failed open, QVERIFY marks the test failed and returns from this helper only; the caller
// keeps running.
void writeAll(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The exported reports are read back as cp1251 bytes and turned into UTF-8 here, so their Russian
// text can be matched with contains().
QString utf8Of(const QByteArray &cp1251) {
    return QString::fromStdString(kvo::cp1251ToUtf8(cp1251.toStdString()));
}

// A modal dialog that opens after the current event: act runs on it from inside its loop.
void onNextModal(std::function<void(QWidget *)> act) {
    // The zero timer fires once events are processed again, which happens inside the modal
    // dialog's own loop started by the caller. The wait polls up to 3 s for that dialog, and if
    // none appears, act is never called and the caller's own checks fail.
    QTimer::singleShot(0, [act] {
        QWidget *w = nullptr;
        if (QTest::qWaitFor([&w] { return (w = QApplication::activeModalWidget()) != nullptr; },
                            3000))
            act(w);
    });
}

} // namespace

class ExportTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyListOpensInLibreOfficeWithItsValues();
    void aReportInUseIsNeverReplaced();
    void emptyListClosesTheWindowWithoutAFile();
    void missingLibraryIsToldAndTheWindowStays();
    void failingStatementIsReportedAndNothingWritten();
    void browserButtonOpensTheFileAndMissingCalcNamesThePackage();
    void calcThatDiesAtOnceNamesThePackage_data();
    void calcThatDiesAtOnceNamesThePackage();
    void onlyAnEarlyFailureOfTheStartedProgramIsTold_data();
    void onlyAnEarlyFailureOfTheStartedProgramIsTold();
    void searchWithoutAGoodStatementExportsNothing();
    void tarifficationHeadingNamesTheRunNotTheBoxes();
    void tariffExportWindowWritesTheChosenCarrier();
    void tariffImportWindowPreviewsAndLoads();

private:
    void fill();
    QWidget *openList(const char *item);
    // Runs the export of the active window with the button of that tag; true when the window
    // closed by itself.
    bool exportActive(int tag = 1, bool shot = false);
    // BookN.html reports and the tariff files used below all live in the program directory's Temp
    // folder.
    QString temp(const QString &name) const { return dir_->file(QStringLiteral("Temp/") + name); }

    std::unique_ptr<ProgramDir> dir_;
    std::unique_ptr<TFmain> main_;
    // Each program and argument list that the stubbed TFexcel launcher was asked to start, in
    // order.
    QList<QPair<QString, QStringList>> launched_;
    // Each URL handed to the stubbed opener by the browser button.
    QList<QUrl> opened_;
    // The launcher stub returns this value, so false makes the start of Calc fail.
    bool calcInstalled_ = true;
};

void ExportTest::initTestCase() {
    // Money and numbers are then shown with a comma, as in the expected cells 2,40 ₽ and 1,5.
    kvo::admintest::pinRussianLocale();
    kvo::admintest::installDefaultAnswerer();
    // The stub records the start instead of running anything. Its return value tells the export
    // whether the program started.
    TFexcel::launcher = [this](const QString &program, const QStringList &args) {
        launched_.append({program, args});
        return calcInstalled_;
    };
    // The opener stub only records the URL and always reports success.
    TFmain::urlOpener = [this](const QUrl &u) {
        opened_ << u;
        return true;
    };
}

void ExportTest::init() {
    dir_ = std::make_unique<ProgramDir>();
    QVERIFY(dir_->ok());
    QVERIFY2(QFile::exists(dir_->file("Kvo_xls.so")), "the installer copies Kvo_xls.so");
    fill();
    // With today at 20 May 2024, the search window's period begins on 1 May and so covers the call
    // of 10 May inserted by fill().
    setTodayForTests(QDate(2024, 5, 20)); // the search window starts at the 1st of the month
    main_ = startMain();
    QVERIFY(connectedShown(*main_));
    // The recordings and the stub's answer are members that outlive a case, so they are reset
    // before each one.
    launched_.clear();
    opened_.clear();
    calcInstalled_ = true;
}

// Hooks are cleared first, so no later case runs a lambda that refers to this case's locals.
void ExportTest::cleanup() {
    TFexcel::testHook = nullptr;
    setTodayForTests(QDate());
    TFsTarif::saveDialogHook = nullptr;
    TFimport::openDialogHook = nullptr;
    // The main window goes before the program directory, so its windows close while the directory
    // still exists.
    main_.reset();
    dir_.reset();
    // Any message that no InfoAnswerer in the case took fails the case here, listing all such
    // texts.
    const QStringList unexpected = kvo::admintest::takeUnexpectedInfos();
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join("; ")));
}

// One row is inserted for each list window. Values such as & and <центр> and a comma inside a
// field check that the HTML and the CSV keep them intact.
void ExportTest::fill() {
    for (const char *sql : {
             "INSERT INTO CONTRA (CNTR, NAME, LONGNAME, ADRES, PHONE) VALUES (1, 'Ростелеком', "
             "'ПАО Ростелеком & Co', 'Москва, <центр>', '+74951234567')",
             "INSERT INTO CO (CO, NAME, CNTR) VALUES ('03', '0495123', 1)",
             "INSERT INTO CO (CO, NAME, CNTR) VALUES ('01', 'Линия 1', 1)",
             "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('00000', 1, 'Местные "
             "соединения', 0, 1)",
             "INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('0495', 1, 'Москва', 2.4, 0)",
             "INSERT INTO EXT (EXT, NAME) VALUES (101, 'Бухгалтерия')",
             "INSERT INTO BOOK (DIAL, FIO, NP, UL, DOM, KV) VALUES ('04951234567', 'Иванов "
             "Иван', 'Москва', 'Ленина', '1', '02')",
             "INSERT INTO BUFFER (SREAD) VALUES ('12/11/26 10:15 <I>012 84951234567 00:01:30')",
             "INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD) VALUES "
             "('2024-05-10', '10:00:00', 101, '03', '04951234567', '00:01:30', '01')",
         })
        dir_->exec(QString::fromUtf8(sql));
}

// The events are processed so the new MDI subwindow becomes the active one. The result is null
// when no window opened.
QWidget *ExportTest::openList(const char *item) {
    main_->openItem(QString::fromLatin1(item));
    QApplication::processEvents();
    QMdiSubWindow *sub = main_->mdi()->activeSubWindow();
    return sub ? sub->widget() : nullptr;
}

// TFexcel::testHook runs on the export dialog while ExcelClick() shows it. Tag 1 clicks Bexcel,
// and any other tag clicks Bexplorer.
bool ExportTest::exportActive(int tag, bool shot) {
    bool stayed = false;
    TFexcel::testHook = [&](TFexcel &d) {
        if (shot)
            QVERIFY(shoot(&d, QStringLiteral("export_window")));
        button(&d, tag == 1 ? "Bexcel" : "Bexplorer")->click();
        stayed = d.isVisible();
        // A dialog still shown after the click is rejected, so ExcelClick() can return and the
        // test does not hang.
        if (stayed)
            d.reject();
    };
    main_->ExcelClick();
    // The hook captures this function's locals by reference, so it is cleared before they go out
    // of scope.
    TFexcel::testHook = nullptr;
    return !stayed;
}

// Each list's report replaces Book1.html, since no lock file exists. That is why the file is
// copied away under the list's own name before the next export.
void ExportTest::everyListOpensInLibreOfficeWithItsValues() {
    struct Case {
        const char *item;
        const char *file;
        QStringList header;
        QStringList row;
    };
    // clang-format off
    const QList<Case> cases = {
        {"_CNTR", "carriers", {"N", "Наименование", "Полное наименование", "Адрес", "Телефон"},
         {"1", "Ростелеком", "ПАО Ростелеком & Co", "Москва, <центр>", "+74951234567"}},
        {"_CO", "lines", {"CO", "Номер внешней линии", "Оператор связи"},
         {"01", "Линия 1", "Ростелеком"}},
        {"_Tarif", "zones", {"Оператор связи", "Сигнатура", "Зона тарификации", "Стоимость"},
         {"Ростелеком", "0495", "Москва", QString::fromUtf8("2,40\u00A0₽")}},
        {"_Ext", "subscribers", {"Внутренний телефон", "Отдел (Служба)"}, {"101", "Бухгалтерия"}},
        {"_Book", "book", {"Номер телефона", "Абонент", "Населенный пункт", "Улица", "Дом", "Кв."},
         {"04951234567", "Иванов Иван", "Москва", "Ленина", "1", "02"}},
        {"_Buffer", "journal", {"N", "Получено из АТС"},
         {"1", "12/11/26 10:15 <I>012 84951234567 00:01:30"}},
        {"_FindSystem", "search",
         {"СО", "Дата", "Время", "№", "Внутренний абонент", "Внешний номер", "Продолжит.", "СD"},
         {"03", "10.05.2024", "10:00:00", "101", "Бухгалтерия", "04951234567", "00:01:30", "01"}},
    };
    // clang-format on
    QTemporaryDir out;
    for (const Case &c : cases) {
        InfoAnswerer answers; // the search window tells of its look-ups
        QWidget *w = openList(c.item);
        QVERIFY2(w, c.item);
        // The search window lists calls only after Bfind runs the search.
        if (QByteArray(c.item) == "_FindSystem")
            button(w, "Bfind")->click();
        // Only the carriers case also takes a screenshot of the export dialog.
        QVERIFY2(exportActive(1, QByteArray(c.item) == "_CNTR"), c.item);
        QVERIFY2(launched_.size() == 1, c.item);
        QCOMPARE(launched_.first().first, QStringLiteral("libreoffice"));
        QCOMPARE(launched_.first().second, QStringList({"--calc", temp("Book1.html")}));
        launched_.clear();
        QVERIFY(
            QFile::copy(temp("Book1.html"), out.filePath(QString::fromLatin1(c.file) + ".html")));
        TFmain::closeChildWindow(w);
    }
    // The tariffication list, priced.
    auto *analiz = qobject_cast<TFanaliz *>(openList("_Analiz"));
    QVERIFY(analiz);
    {
        InfoAnswerer answers; // a call that cannot be priced is told; the list stays
        auto *ext = child<TWCombo>(analiz, "Cext");
        ext->setCurrentIndex(static_cast<int>(ext->HideItems().indexOf("101")));
        button(analiz, "Banaliz")->click();
        // Pricing runs on after the click, so the wait of up to 30 s is needed. It stays inside
        // the answerer's scope because the message about the unpriceable call comes during it.
        QVERIFY(QTest::qWaitFor([analiz] { return !analiz->pricing(); }, 30000));
    }
    // Although the call could not be priced, it still forms the single row of the list.
    QCOMPARE(analiz->list().rowCount(), 1);
    QVERIFY(exportActive(1));
    QVERIFY(QFile::copy(temp("Book1.html"), out.filePath("tariffication.html")));
    const QString head = utf8Of(readAll(temp("Book1.html")));
    // Matching up to the closing </td> and CRLF checks that the whole cell holds exactly the
    // subscriber and the period text.
    QVERIFY(head.contains("101 - Бухгалтерия</td>\r\n"));
    QVERIFY(head.contains("период не выбран</td>\r\n"));

    // Without soffice, the checks on the written HTML above still count, and only the reading back
    // by Calc is skipped.
    const QString soffice = QStandardPaths::findExecutable("soffice");
    if (soffice.isEmpty())
        QSKIP("LibreOffice (soffice) is not installed: the files are not opened");
    // A user profile inside the temporary directory keeps the headless run apart from any profile
    // of the user. The output is read back by parseCsv as UTF-8 with comma-separated, quoted
    // fields.
    QStringList args{"-env:UserInstallation=" +
                         QUrl::fromLocalFile(out.filePath("profile")).toString(),
                     "--headless",
                     "--infilter=HTML (StarCalc)",
                     "--convert-to",
                     "csv:Text - txt - csv (StarCalc):44,34,76",
                     "--outdir",
                     out.filePath("csv")};
    for (const Case &c : cases)
        args << out.filePath(QString::fromLatin1(c.file) + ".html");
    args << out.filePath("tariffication.html");
    // Merged channels let the failure messages below quote soffice's whole output.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(soffice, args);
    QVERIFY(p.waitForFinished(240000));
    // For each list, the sheet must hold the header row, and the expected data row must come after
    // it.
    for (const Case &c : cases) {
        const Rows sheet = parseCsv(QString::fromUtf8(
            readAll(out.filePath("csv/" + QString::fromLatin1(c.file) + ".csv"))));
        QVERIFY2(sheet.contains(c.header), qPrintable(QString(c.file) + ": " + p.readAll()));
        QVERIFY2(sheet.indexOf(c.row) > sheet.indexOf(c.header),
                 qPrintable(QString(c.file) + ": " + c.row.join('|')));
    }
    const Rows bill = parseCsv(QString::fromUtf8(readAll(out.filePath("csv/tariffication.csv"))));
    // The heading row as Calc lays it out: an empty first cell, then label and value pairs with an
    // empty cell between them.
    QVERIFY(bill.contains(
        QStringList({"", "Абонент:", "101 - Бухгалтерия", "", "Период:", "период не выбран"})));
    const QStringList titles{"СО",       "Дата",      "Время", "Номер",
                             "Продолж.", "Стоимость", "Зона",  "Информация"};
    QVERIFY(bill.contains(titles));
    // The first call row follows the column titles. Only its first five cells are compared,
    // because the call's cost, zone and information depend on the failed pricing.
    const QStringList call = bill.value(bill.indexOf(titles) + 1);
    QCOMPARE(call.mid(0, 5),
             QStringList({"03", "10.05.2024", "10:00:00", "04951234567", "00:01:30"}));
}

// With no lock file, Book1.html is overwritten, as shown by the first export below.
void ExportTest::aReportInUseIsNeverReplaced() {
    openList("_Ext");
    writeAll(temp("Book1.html"), "old report");
    QVERIFY(exportActive());
    QVERIFY(utf8Of(readAll(temp("Book1.html"))).contains("Бухгалтерия")); // rewritten

    // A .~lock.Book1.html# file marks Book1.html as open in Calc, so the export must leave it
    // alone and write Book2.html instead.
    writeAll(temp("Book1.html"), "open in Calc");
    writeAll(temp(".~lock.Book1.html#"), "lock");
    QVERIFY(exportActive());
    QCOMPARE(readAll(temp("Book1.html")), QByteArray("open in Calc"));
    QVERIFY(utf8Of(readAll(temp("Book2.html"))).contains("Бухгалтерия"));
    QCOMPARE(launched_.last().second.last(), temp("Book2.html"));
    // The name filter matches only Book files, so the lock file is not listed, and any leftover
    // temporary file would appear as an extra name.
    QCOMPARE(QDir(dir_->file("Temp")).entryList({"Book*"}, QDir::Files),
             QStringList({"Book1.html", "Book2.html"})); // no temporary file left
}

// An empty list gives no report: the old Book1.html stays as it was, and nothing is launched.
void ExportTest::emptyListClosesTheWindowWithoutAFile() {
    dir_->exec("DELETE FROM BOOK");
    openList("_Book");
    writeAll(temp("Book1.html"), "last month");
    QVERIFY(exportActive()); // closed by itself, and the default answerer saw no message
    QCOMPARE(readAll(temp("Book1.html")), QByteArray("last month"));
    QVERIFY(launched_.isEmpty());
}

// Without the library, the dialog does not close (exportActive() returns false), one warning is
// shown, and neither a file nor a program start follows.
void ExportTest::missingLibraryIsToldAndTheWindowStays() {
    openList("_CNTR");
    QVERIFY(QFile::remove(dir_->file("Kvo_xls.so")));
    InfoAnswerer answers;
    QVERIFY(!exportActive());
    QCOMPARE(answers.texts(), QStringList{"Не найдена библиотека \"Kvo_xls.so\"!"});
    QCOMPARE(answers.shown.first().caption, QStringLiteral("Внимание"));
    QVERIFY(!QFile::exists(temp("Book1.html")));
    QVERIFY(launched_.isEmpty());
}

void ExportTest::failingStatementIsReportedAndNothingWritten() {
    openList("_CNTR");
    writeAll(temp("Book1.html"), "last month");
    // The list's table vanishes under the open window.
    dm().QuCntr.SQL = QStringList{"SELECT CNTR, NAME FROM NOSUCH"};
    // The query text is swapped for one naming a table that does not exist, so the export's run of
    // the query fails. The statement must then appear in Error.log, and the old report must be
    // untouched.
    InfoAnswerer answers;
    QVERIFY(!exportActive());
    QCOMPARE(answers.texts(),
             QStringList{"Ошибка выполнения запроса! Отправьте Error.log разработчику."});
    QVERIFY(utf8Of(dir_->errorLog()).contains("SELECT CNTR, NAME FROM NOSUCH"));
    QCOMPARE(readAll(temp("Book1.html")), QByteArray("last month"));
}

// The browser button passes the report to the URL opener instead of the launcher.
void ExportTest::browserButtonOpensTheFileAndMissingCalcNamesThePackage() {
    openList("_Ext");
    QVERIFY(exportActive(2));
    QCOMPARE(opened_, QList<QUrl>{QUrl::fromLocalFile(temp("Book1.html"))});
    QVERIFY(launched_.isEmpty());

    // When the launcher reports a failed start, the dialog still closes, but one message is shown
    // naming the libreoffice-calc package.
    calcInstalled_ = false;
    InfoAnswerer answers;
    QVERIFY(exportActive(1));
    QCOMPARE(answers.shown.size(), 1);
    QVERIFY2(answers.shown.first().text.contains("libreoffice-calc"),
             qPrintable(answers.shown.first().text));
}

namespace {

// A "libreoffice" of the given script first on the PATH, for the life of the object.
struct FakeProgram {
    // The directory and the script inside it are removed when the object goes.
    QTemporaryDir bin;
    // PATH is saved before the constructor changes it, so the destructor can restore it.
    QByteArray oldPath = qgetenv("PATH");
    explicit FakeProgram(const QByteArray &script) {
        QFile f(bin.filePath("libreoffice"));
        if (f.open(QIODevice::WriteOnly))
            f.write("#!/bin/sh\n" + script + "\n");
        f.close();
        // Owner-only execute permission is enough for the process started by this same user.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The script's directory goes in front of PATH, so a start of "libreoffice" finds it
        // before any installed one.
        qputenv("PATH", QFile::encodeName(bin.path()) + ":" + oldPath);
    }
    ~FakeProgram() { qputenv("PATH", oldPath); }
};

// The started programs whose end is still awaited.
int watchedPrograms() {
    // Only objects parented directly to the application with that name are counted.
    return static_cast<int>(
        qApp->findChildren<QObject *>(QStringLiteral("kvoChildWatch"), Qt::FindDirectChildrenOnly)
            .size());
}

} // namespace

// Exit 77 with an error line and a SEGV signal stand for Calc dying at once; exit 0 stands for a
// start that handed the file on and ended well.
void ExportTest::calcThatDiesAtOnceNamesThePackage_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("told");
    // clang-format off
    QTest::newRow("headless Calc on a desktop") << QByteArray("echo 'Unspecified Application Error' >&2; exit 77") << true;
    QTest::newRow("killed by a signal")         << QByteArray("kill -SEGV $$") << true;
    QTest::newRow("handed to a running Calc")   << QByteArray("exit 0") << false;
    // clang-format on
}

void ExportTest::calcThatDiesAtOnceNamesThePackage() {
    QFETCH(QByteArray, script);
    QFETCH(bool, told);
    FakeProgram calc(script);
    // With the stub taken out and the launcher null, the export starts the fake program on PATH
    // for real. The stub is put back after the wait.
    const auto hook = std::exchange(TFexcel::launcher, nullptr); // the real start
    InfoAnswerer answers;
    openList("_Ext");
    QVERIFY(exportActive(1));
    // The wait lasts until the started program has ended and is no longer watched. The
    // processEvents call then lets the message queued at its end be shown.
    QVERIFY(QTest::qWaitFor([] { return watchedPrograms() == 0; }, 5000));
    QApplication::processEvents();
    TFexcel::launcher = hook;
    // On failure the one message must name the package and the report's path in native form.
    QCOMPARE(answers.shown.size(), told ? 1 : 0);
    if (told)
        QVERIFY2(
            answers.shown.first().text.contains("libreoffice-calc") &&
                answers.shown.first().text.contains(QDir::toNativeSeparators(temp("Book1.html"))),
            qPrintable(answers.shown.first().text));
}

// The windowMs column is how long after the start a failure still counts. In the middle row, the
// script fails after about 400 ms, which is past its 100 ms window, so nothing is told.
void ExportTest::onlyAnEarlyFailureOfTheStartedProgramIsTold_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("windowMs");
    QTest::addColumn<bool>("told");
    // clang-format off
    QTest::newRow("fails at once")          << QByteArray("exit 1")             << 5000 << true;
    QTest::newRow("fails after the window") << QByteArray("sleep 0.4; exit 1") << 100  << false;
    QTest::newRow("ends well")              << QByteArray("exit 0")             << 5000 << false;
    // clang-format on
}

void ExportTest::onlyAnEarlyFailureOfTheStartedProgramIsTold() {
    QFETCH(QByteArray, script);
    QFETCH(int, windowMs);
    QFETCH(bool, told);
    FakeProgram program(script);
    int calls = 0;
    // The callback counts reported failures, and startWatched returns true once the program has
    // started.
    QVERIFY(startWatched(QStringLiteral("libreoffice"), {}, std::chrono::milliseconds(windowMs),
                         [&] { ++calls; }));
    QVERIFY(QTest::qWaitFor([] { return watchedPrograms() == 0; }, 5000));
    QCOMPARE(calls, told ? 1 : 0);
    // A program that is not on PATH cannot be started, so startWatched returns false.
    QVERIFY(!startWatched(QStringLiteral("kvo-no-such-program"), {},
                          std::chrono::milliseconds(windowMs), [&] { ++calls; }));
}

void ExportTest::searchWithoutAGoodStatementExportsNothing() {
    // The window's look-ups fail as it opens, so no search runs: the calls are not exported,
    // not even those QuD might still hold.
    QVERIFY(QFile::remove(dir_->base() + "EXT.DAT"));
    // With EXT.DAT removed, the window's look-ups fail on opening, and the messages they show must
    // reach this answerer.
    InfoAnswerer answers;
    QWidget *w = openList("_FindSystem");
    QVERIFY(w);
    QVERIFY(!answers.shown.isEmpty());
    QVERIFY(exportActive());
    QVERIFY(!QFile::exists(temp("Book1.html")));
    QVERIFY(launched_.isEmpty());
}

// The heading must come from the values the run used, not from what the boxes show at export time.
void ExportTest::tarifficationHeadingNamesTheRunNotTheBoxes() {
    dir_->exec("INSERT INTO EXT (EXT, NAME) VALUES (102, 'Склад')");
    auto *analiz = qobject_cast<TFanaliz *>(openList("_Analiz"));
    QVERIFY(analiz);
    InfoAnswerer answers;
    auto *ext = child<TWCombo>(analiz, "Cext");
    ext->setCurrentIndex(static_cast<int>(ext->HideItems().indexOf("101")));
    button(analiz, "Banaliz")->click();
    QVERIFY(QTest::qWaitFor([analiz] { return !analiz->pricing(); }, 30000));
    // The boxes move on after the run: another subscriber, a period chosen.
    ext->setCurrentIndex(static_cast<int>(ext->HideItems().indexOf("102")));
    // The period label is set straight, as if a period were chosen after the run; the report must
    // still say that none was chosen.
    child<QLabel>(analiz, "Pperiod")->setText("с 01.05.2024 по 31.05.2024");
    QVERIFY(exportActive());
    const QString report = utf8Of(readAll(temp("Book1.html")));
    QVERIFY(report.contains("101 - Бухгалтерия</td>\r\n"));
    QVERIFY(report.contains("период не выбран</td>\r\n"));
    QVERIFY(!report.contains("Склад"));
}

// Carrier 1 now has three tariff rows; '00000' is not counted among them, which gives "Выбрано: 2
// записей" and two lines in the file.
void ExportTest::tariffExportWindowWritesTheChosenCarrier() {
    dir_->exec("INSERT INTO TARIF (SIGN, CNTR, ZONE, TS, SYS) VALUES ('8812', 1, 'Питер', 1.5, 0)");
    QWidget *list = openList("_Tarif");
    QVERIFY(list);
    const QString file = temp("zones.txt");
    QString folder;
    // The hook receives the file dialog without showing it. It records the folder the dialog
    // starts in and returns the chosen path.
    TFsTarif::saveDialogHook = [&](QFileDialog &d) {
        folder = d.directory().absolutePath();
        return file;
    };
    bool done = false;
    InfoAnswerer answers;
    onNextModal([&](QWidget *w) {
        QCOMPARE(w->objectName(), QStringLiteral("TFexport"));
        QCOMPARE(w->windowTitle(), QStringLiteral("Экспорт данных"));
        QCOMPARE(child<QLineEdit>(w, "Efile")->text(), file);
        // Exporting before a carrier is chosen must only show the warning below.
        button(w, "Bexport")->click(); // no carrier yet
        QCOMPARE(answers.texts(), QStringList{"Необходимо выбрать оператора связи"});
        auto *c = child<TWCombo>(w, "Ccntr");
        // The carrier box starts with no selection.
        QCOMPARE(c->currentIndex(), -1);
        c->setCurrentIndex(0);
        QCOMPARE(child<QLabel>(w, "Pinfo")->text(), QStringLiteral("Выбрано: 2 записей"));
        QVERIFY(shoot(w, QStringLiteral("tariff_export_window")));
        button(w, "Bexport")->click();
        done = !w->isVisible();
        if (w->isVisible())
            static_cast<QDialog *>(w)->reject();
    });
    // The menu action is found by its text; when several match, the last one is kept.
    QAction *exportItem = nullptr;
    for (QAction *a : list->findChildren<QAction *>())
        if (a->text() == QStringLiteral("Экспорт данных"))
            exportItem = a;
    QVERIFY(exportItem);
    exportItem->trigger();
    QVERIFY(done);
    // The save dialog opens in the program directory's Temp folder.
    QCOMPARE(folder, QDir(dir_->file("Temp")).absolutePath());
    QCOMPARE(answers.texts().last(), QStringLiteral("Экспорт завершен успешно!"));
    // Each zone is written in cp1251 as signature|zone|price| with CRLF. The price uses a comma,
    // so 2.4 becomes 2,4.
    QCOMPARE(readAll(file), QByteArray::fromStdString(
                                kvo::utf8ToCp1251("0495|Москва|2,4|\r\n8812|Питер|1,5|\r\n")));
}

// Line i reads 7(100+i)|Зона i|i,5|, so i = 25 gives 7125|Зона 25|25,5|, which must be stored
// below as TS 25.5.
void ExportTest::tariffImportWindowPreviewsAndLoads() {
    QByteArray bytes;
    for (int i = 1; i <= 25; ++i)
        bytes += QStringLiteral("7%1|Зона %2|%3,5|\r\n").arg(100 + i).arg(i).arg(i).toUtf8();
    const QString file = temp("import.txt");
    // The UTF-8 byte-order mark in front must not become part of the first signature.
    writeAll(file, "\xEF\xBB\xBF" + bytes); // as a Linux editor saves it
    QWidget *list = openList("_Tarif");
    // The number of records the list showed before the import, kept for the comparison at the end.
    const int before = dm().QuS.recordCount();
    QString dialogTitle;
    TFimport::openDialogHook = [&](QFileDialog &d) {
        dialogTitle = d.windowTitle();
        return file;
    };
    InfoAnswerer answers;
    bool stayed = false;
    onNextModal([&](QWidget *w) {
        QCOMPARE(w->objectName(), QStringLiteral("TFimport"));
        // Import before any file is chosen gives the carrier warning, the first of the three
        // expected messages.
        button(w, "Bimport")->click();
        button(w, "Bselect")->click();
        auto *view = child<QTableWidget>(w, "LView1");
        // The preview shows 10 of the 25 lines, with row 9 holding the tenth zone. The progress
        // bar's maximum is the full line count.
        QCOMPARE(view->rowCount(), 10);
        QCOMPARE(view->item(9, 1)->text(), QStringLiteral("Зона 10"));
        QCOMPARE(view->item(0, 2)->text(), QStringLiteral("1,5"));
        QCOMPARE(child<QProgressBar>(w, "Bar1")->maximum(), 25);
        child<TWCombo>(w, "Ccntr")->setCurrentIndex(0);
        QVERIFY(shoot(w, QStringLiteral("tariff_import_preview")));
        button(w, "Bimport")->click();
        // After a successful import, the dialog stays open, so it is closed explicitly here.
        stayed = w->isVisible(); // several imports may follow
        static_cast<QDialog *>(w)->reject();
    });
    // Every action with this text is triggered, which opens the import dialog handled above.
    for (QAction *a : list->findChildren<QAction *>())
        if (a->text() == QStringLiteral("Импорт данных"))
            a->trigger();
    QVERIFY(stayed);
    QCOMPARE(dialogTitle, QStringLiteral("Выбор файла"));
    QCOMPARE(answers.texts(),
             QStringList({"Необходимо выбрать оператора связи",
                          "Импортировать данные для оператора связи: Ростелеком",
                          "Всего обработано: 25 строк. Из них, не загружено: 0 строк."}));
    // A count larger by 25 shows that the list's query was run again after loading.
    QCOMPARE(dm().QuS.recordCount(), before + 25); // the list was read again
    QCOMPARE(dir_->value("SELECT TS FROM TARIF WHERE SIGN='7125'"), QStringLiteral("25.5"));
}

QTEST_MAIN(ExportTest)
#include "tst_export.moc"
