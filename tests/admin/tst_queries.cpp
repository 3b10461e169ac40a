// Query objects, the grid model over them, and the statement runners with their failure report.
#include "admin_fixture.h"
#include "codec.h"
#include "data_module.h"
#include "query_model.h"

#include <QSignalSpy>

using namespace kvo::admin;
using kvo::admintest::InfoAnswerer;
using kvo::admintest::ProgramDir;

namespace {

// The notice text the data module shows for a failing statement; cases compare against it to tell
// a reported failure apart from other notices.
const QString kFailMessage = "Ошибка выполнения запроса! Отправьте Error.log разработчику.";

// n calls of subscriber 101, AVT 1..n, the odd ones without CD.
void fillCalls(const ProgramDir &dir, int n) {
    // Rows are written through a separate kvo::Database on the directory's base, not through
    // data_, so they are in place before any query of the module opens.
    kvo::Database db(dir.base().toStdString());
    db.exec("INSERT INTO EXT (EXT, NAME) VALUES (101, 'Бухгалтерия')");
    // Worked values for i: the day is 1 + i % 28, zero-padded, so i=1 gives '2024-02-02' and i=28
    // gives '2024-02-01'; the number is '8916' followed by i, so i=1000 gives '89161000'; CD is
    // NULL for odd i and 'NA' for even. AVT is not inserted, and the cases rely on it running 1..n
    // in insert order.
    for (int i = 1; i <= n; ++i)
        db.exec(QString("INSERT INTO DIAL (DAT_RING, TIM_RING, EXT, CO, DIAL, DURATION, CD) "
                        "VALUES ('2024-02-%1', '10:00:00', 101, '01', '8916%2', '00:01:00', %3)")
                    .arg(1 + i % 28, 2, 10, QChar('0'))
                    .arg(i)
                    .arg(i % 2 ? "NULL" : "'NA'")
                    .toStdString());
}

} // namespace

// Each case works on a fresh program directory and data module made in init and dropped in
// cleanup, so no rows or open queries carry from one case to the next.
class QueriesTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before all cases; the default answerer installed here takes notices that no
    // case-level InfoAnswerer catches, and cleanup reads them back.
    void initTestCase() {
        kvo::admintest::pinRussianLocale();
        kvo::admintest::installDefaultAnswerer();
    }
    // The directory is made before the module because connectBase takes no path and has to find
    // the base of the directory that is already in place.
    void init() {
        dir_ = std::make_unique<ProgramDir>();
        QVERIFY(dir_->ok());
        data_ = std::make_unique<DataModule>();
        data_->connectBase();
    }
    void cleanup() {
        // The module goes first, while the directory whose base it holds is still on disk.
        data_.reset();
        dir_.reset();
        // Any notice that no InfoAnswerer of the case caught fails the case, and the joined texts
        // name it in the message.
        const QStringList unexpected = kvo::admintest::takeUnexpectedInfos();
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join("; ")));
    }

    void rowsAreReadAsNeeded();
    void fieldStrReadsTheCurrentRow();
    void gridAndQueryShareTheCurrentRow();
    void closingEmptiesTheGrid();
    void rowFailingHalfWayEndsTheResult();
    void queryAnnouncesAFailingRowAndShowsNothing();
    void gridScrolledOntoAFailingRowReportsIt();
    void failingStatementIsLoggedAndShownOnce();
    void failureWithoutTempFolderShowsThatFailure();
    void nextNumberAndCounts();
    void checkUniqueShowsNotice();
    void directoryLookUps();

private:
    std::unique_ptr<ProgramDir> dir_;
    std::unique_ptr<DataModule> data_;
};

// With 1000 rows, QueryOpen reads one batch; a single fetchMore adds the next batch in one
// rowsInserted signal; moving the current row reads on as far as needed; and once the end is read,
// the model stops offering more.
void QueriesTest::rowsAreReadAsNeeded() {
    fillCalls(*dir_, 1000);
    Query &q = data_->QuD;
    QVERIFY(data_->QueryOpen(q));
    QCOMPARE(q.fetchedRows(), Query::kFetchBatch);
    QVERIFY(!q.atEnd());

    QueryModel model(&q);
    QCOMPARE(model.rowCount(), Query::kFetchBatch);
    QCOMPARE(model.columnCount(), 9);
    QVERIFY(model.canFetchMore({}));
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.fetchMore({});
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(model.rowCount(), 2 * Query::kFetchBatch);

    // Rows count from zero, so row 900 holds AVT 901.
    QVERIFY(q.setCurrentRow(900)); // reads up to the row
    QCOMPARE(q.FieldStr("AVT"), QString("901"));
    // Row 1000 is one past the last of 1000 rows: the move fails, but it reads to the end, so
    // recordCount is known and the model can report every row.
    QVERIFY(!q.setCurrentRow(1000));
    QCOMPARE(q.recordCount(), 1000);
    QVERIFY(q.atEnd());
    QVERIFY(!model.canFetchMore({}));
    QCOMPARE(model.rowCount(), 1000);
    QCOMPARE(model.data(model.index(999, 6)).toString(), QString("89161000"));
}

// Row 0 is i=1: day 1 + 1 % 28 = 2, stored as '2024-02-02' and read back as '02.02.2024'; its CD
// is NULL, while row 1 (i=2) has 'NA'. A NULL and an unknown field name both come back as an empty
// string.
void QueriesTest::fieldStrReadsTheCurrentRow() {
    fillCalls(*dir_, 3);
    Query &q = data_->QuD;
    QVERIFY(data_->QueryOpen(q));
    QCOMPARE(q.currentRow(), 0);
    QCOMPARE(q.FieldStr("DAT_RING"), QString("02.02.2024")); // dates as dd.mm.yyyy
    QCOMPARE(q.FieldStr("name"), QString("Бухгалтерия"));    // letter case ignored
    QCOMPARE(q.FieldStr("CD"), QString());                   // NULL
    QCOMPARE(q.FieldStr("NOSUCH"), QString());
    QVERIFY(q.setCurrentRow(1));
    QCOMPARE(q.FieldStr("CD"), QString("NA"));

    // SQL is a list of statement lines. A result with no rows still leaves the query open, with
    // current row -1.
    q.SQL = {"SELECT AVT FROM DIAL", "WHERE AVT > 100"};
    QVERIFY(data_->QueryOpen(q));
    QVERIFY(q.isOpen());
    QCOMPARE(q.currentRow(), -1);
    QCOMPARE(q.FieldStr("AVT"), QString()); // empty result
}

// bind takes field, title, width and alignment for each column shown. Moving the grid moves the
// query's current row and the other way round: row 5 holds AVT 6.
void QueriesTest::gridAndQueryShareTheCurrentRow() {
    fillCalls(*dir_, 20);
    QueryGrid grid;
    grid.bind(&data_->QuD, {{"AVT", "N", 60, Qt::AlignCenter}, {"DIAL", "Номер", 120, {}}});
    grid.resize(400, 300);
    grid.show();
    QVERIFY(data_->QueryOpen(data_->QuD));
    QCOMPARE(grid.model()->columnCount(), 2);
    QCOMPARE(grid.model()->headerData(1, Qt::Horizontal).toString(), QString("Номер"));
    QCOMPARE(grid.columnWidth(0), 60);
    QCOMPARE(grid.currentIndex().row(), 0);

    grid.setCurrentIndex(grid.model()->index(5, 1));
    QCOMPARE(data_->QuD.currentRow(), 5);
    QCOMPARE(data_->QuD.FieldStr("AVT"), QString("6"));
    data_->QuD.setCurrentRow(12);
    QCOMPARE(grid.currentIndex().row(), 12);
}

// disconnectBase closes the module's queries, and a grid bound to one of them drops its rows at
// once.
void QueriesTest::closingEmptiesTheGrid() {
    fillCalls(*dir_, 5);
    QueryGrid grid;
    grid.bind(&data_->QuD);
    QVERIFY(data_->QueryOpen(data_->QuD));
    QCOMPARE(grid.model()->rowCount(), 5);
    data_->disconnectBase();
    QCOMPARE(grid.model()->rowCount(), 0);
    QVERIFY(!data_->QuD.isOpen());
}

void QueriesTest::rowFailingHalfWayEndsTheResult() {
    // Row 300 fails while it is read (as a damaged page would): the rows before it stay, the
    // failure is reported once, nothing is thrown at the caller.
    InfoAnswerer info;
    fillCalls(*dir_, 400);
    Query &q = data_->QuD;
    // The CASE calls abs only on the row with AVT 300; the absolute value of the smallest 64-bit
    // integer does not fit in 64 bits, so SQLite fails while stepping onto that row, after rows
    // 1..299 have been read.
    q.SQL = {"SELECT AVT, CASE WHEN AVT=300 THEN abs(-9223372036854775807-1) END AS X",
             "FROM DIAL ORDER BY AVT"};
    QVERIFY(data_->QueryOpen(q));
    QCOMPARE(q.fetchedRows(), Query::kFetchBatch);
    QVERIFY(!q.setCurrentRow(350));
    // Only AVT 1..299 come before the failing row, so the result ends at 299 rows.
    QCOMPARE(q.fetchedRows(), 299);
    QVERIFY(q.atEnd());
    QCOMPARE(q.recordCount(), 299);
    QVERIFY(q.setCurrentRow(298));
    QCOMPARE(q.FieldStr("AVT"), QString("299"));
    QCOMPARE(info.texts(), QStringList{kFailMessage});
    QVERIFY(dir_->errorLog().contains("abs(-9223372036854775807-1)"));

    // Reading the reopened result to its end for the count meets the same row again, so a second
    // notice is shown.
    QVERIFY(data_->QueryOpen(q)); // the result read whole by the count
    QCOMPARE(q.recordCount(), 299);
    QCOMPARE(info.shown.size(), 2);
}

// The query is the data layer: it hands a failing row to its caller and neither logs nor shows
// it; only the data module's queries are reported to the user.
void QueriesTest::queryAnnouncesAFailingRowAndShowsNothing() {
    InfoAnswerer info;
    fillCalls(*dir_, 300);
    // A query made directly on Base1 rather than taken from the module: the failure reaches it
    // only through its failed signal.
    Query q(data_->Base1, "QuOwn");
    q.SQL = {"SELECT AVT, CASE WHEN AVT=280 THEN abs(-9223372036854775807-1) END AS X",
             "FROM DIAL ORDER BY AVT"};
    q.open();
    // The spy is connected after open() and still records the failure, so open() does not read as
    // far as AVT 280; it is recordCount reading on that reaches it.
    QSignalSpy failed(&q, &Query::failed);
    QCOMPARE(q.recordCount(), 279);
    QCOMPARE(failed.count(), 1);
    QVERIFY(failed[0][0].toString().contains("overflow"));
    // The signal carries the SQLite message first and the query's statement text second.
    QCOMPARE(failed[0][1].toString(), q.text());
    QVERIFY(!q.setCurrentRow(290)); // the result ended there: nothing more to announce
    QCOMPARE(failed.count(), 1);
    QVERIFY(info.shown.isEmpty());
    QVERIFY(dir_->errorLog().isEmpty());
}

// A grid reading on as it scrolls meets the failing row: reported like any failed statement,
// never dropped in silence, and the rows before it stay.
void QueriesTest::gridScrolledOntoAFailingRowReportsIt() {
    InfoAnswerer info;
    fillCalls(*dir_, 400);
    Query &q = data_->QuD;
    q.SQL = {"SELECT AVT, CASE WHEN AVT=300 THEN abs(-9223372036854775807-1) END AS X",
             "FROM DIAL ORDER BY AVT"};
    QVERIFY(data_->QueryOpen(q));
    QueryModel model(&q);
    // Keeps fetching as a scrolling view would, until the query reports its end at the failing
    // row.
    while (model.canFetchMore({}))
        model.fetchMore({});
    QCOMPARE(model.rowCount(), 299);
    QCOMPARE(info.texts(), QStringList{kFailMessage});
    QVERIFY(dir_->errorLog().contains("abs(-9223372036854775807-1)"));
}

// A statement with an unclosed parenthesis and one naming an unknown column each fail, and each
// shows the same modal notice and adds an entry to Error.log.
void QueriesTest::failingStatementIsLoggedAndShownOnce() {
    InfoAnswerer info;
    data_->Qu.SQL = {"INSERT INTO EXT (EXT, NAME)", "VALUES (1, 'x'"};
    QVERIFY(!data_->QueryExec());
    data_->QuS.SQL = {"SELECT NOSUCH FROM EXT"};
    QVERIFY(!data_->QueryOpen(data_->QuS));
    QVERIFY(!data_->QuS.isOpen());

    QCOMPARE(info.shown.size(), 2);
    for (const auto &s : info.shown) {
        QCOMPARE(s.caption, QString("Внимание"));
        QCOMPARE(s.text, kFailMessage);
        QCOMPARE(s.mode, int(InfoModalNotice));
    }
    // The log is in CP1251 with CRLF line ends: converting it to UTF-8 before splitting lets the
    // Cyrillic message lines compare.
    const QStringList lines =
        QString::fromStdString(kvo::cp1251ToUtf8(dir_->errorLog().toStdString())).split("\r\n");
    // stamp, message, the two statement lines; stamp, message, statement; empty rest
    QCOMPARE(lines.size(), 8);
    QVERIFY(lines[0].startsWith("-- "));
    QVERIFY(!lines[1].isEmpty());
    QCOMPARE(lines[2], QString("INSERT INTO EXT (EXT, NAME)"));
    QCOMPARE(lines[3], QString("VALUES (1, 'x'"));
    QVERIFY(lines[4].startsWith("-- "));
    QVERIFY(lines[5].contains("NOSUCH"));
    QCOMPARE(lines[6], QString("SELECT NOSUCH FROM EXT"));

    // Not connected: the runner reports that as a failing statement too.
    data_->disconnectBase();
    QVERIFY(!data_->QueryOpen(data_->QuS));
    QCOMPARE(info.shown.size(), 3);
}

// With Temp gone the failure cannot be written to Error.log; the one notice shown then has the
// caption "Ошибка" and names Error.log, in place of the usual notice.
void QueriesTest::failureWithoutTempFolderShowsThatFailure() {
    InfoAnswerer info;
    QVERIFY(QDir(dir_->file("Temp")).removeRecursively());
    data_->Qu.SQL = {"SELECT NOSUCH FROM EXT"};
    QVERIFY(!data_->QueryOpen(data_->Qu));
    QCOMPARE(info.shown.size(), 1);
    QCOMPARE(info.shown[0].caption, QString("Ошибка"));
    QVERIFY(info.shown[0].text.contains("Error.log"));
}

// NextNumber returns MAX plus one, and "1" when the table is empty; it closes Qu afterwards.
// CountPositive leaves Qu open on its result.
void QueriesTest::nextNumberAndCounts() {
    InfoAnswerer info;
    QCOMPARE(data_->NextNumber("SELECT MAX(CNTR) FROM CONTRA"), QString("1"));
    dir_->exec("INSERT INTO CONTRA (CNTR, NAME) VALUES (41, 'A')");
    QCOMPARE(data_->NextNumber("SELECT MAX(CNTR) FROM CONTRA"), QString("42"));
    QVERIFY(!data_->Qu.isOpen());
    QVERIFY(data_->CountPositive("SELECT COUNT(*) FROM CONTRA"));
    QVERIFY(data_->Qu.isOpen()); // stays open for the caller
    QVERIFY(!data_->CountPositive("SELECT COUNT(*) FROM CONTRA\nWHERE CNTR=7"));
    QVERIFY(info.shown.isEmpty());

    // A failing statement shows a notice in both helpers: NextNumber then returns an empty string,
    // and CountPositive returns true.
    QCOMPARE(data_->NextNumber("SELECT MAX(NOSUCH) FROM CONTRA"), QString());
    QVERIFY(data_->CountPositive("SELECT COUNT(*) FROM NOSUCH"));
    QCOMPARE(info.shown.size(), 2);
}

// CheckUnique returns true and shows the notice when the count is above zero; a zero count returns
// false with no notice.
void QueriesTest::checkUniqueShowsNotice() {
    InfoAnswerer info;
    dir_->exec("INSERT INTO CO (CO, NAME) VALUES ('01', 'Линия')");
    QVERIFY(!data_->CheckUnique("SELECT COUNT(*) FROM CO WHERE CO='02'"));
    QVERIFY(info.shown.isEmpty());
    QVERIFY(data_->CheckUnique("SELECT COUNT(*) FROM CO WHERE CO='01'"));
    QCOMPARE(info.texts(), QStringList{"Не уникальное значение поля!"});
}

// BookInfo gives FIO, then place, street, house and flat joined by ", "; CityInfo puts OFFICE in
// front. A NULL flat still leaves its ", " with nothing after it.
void QueriesTest::directoryLookUps() {
    InfoAnswerer info;
    dir_->exec("INSERT INTO BOOK (DIAL, FIO, NP, UL, DOM, KV) "
               "VALUES ('2345678', 'Петров', 'Москва', 'Ленина', '5', '12')");
    dir_->exec("INSERT INTO PHONE (PHONE, OFFICE, FIO, NP, UL, DOM, KV) "
               "VALUES ('2345678', 'ООО Рога', 'Иванов', 'Москва', 'Мира', '1', NULL)");
    QCOMPARE(data_->BookInfo("2345678"), QString("Петров Москва, Ленина, 5, 12"));
    QCOMPARE(data_->CityInfo("2345678"), QString("ООО Рога Иванов Москва, Мира, 1, "));
    QCOMPARE(data_->BookInfo("999"), QString());
    QCOMPARE(data_->BookInfo(""), QString());
    // A number with an apostrophe stays a literal.
    QCOMPARE(data_->BookInfo("1' OR '1'='1"), QString());
    QVERIFY(info.shown.isEmpty());
    // The look-ups close Qu after they read it.
    QVERIFY(!data_->Qu.isOpen());
}

QTEST_MAIN(QueriesTest)
#include "tst_queries.moc"
