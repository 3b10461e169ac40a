/*
 * Builds the seven shared queries on one connection, sends their read-ahead failures to one
 * report, and runs the small look-up statements on Qu. A module becomes the current one when
 * constructed; dm() hands that one out, or makes one when none is alive. The look-up runners first
 * close what Qu held, then set the statement lines and open through QueryOpen. QueryOpen turns a
 * kvo::DbError into an Error.log entry and a notice. The runners then read the first value of the
 * first row.
 */
#include "data_module.h"

#include "database.h"
#include "program_state.h"
#include "routines.h"
#include "tfinfo.h"

#include <QPointer>

namespace kvo::admin {

namespace {
// QPointer clears itself when the module is destroyed, so instance() then gives null and dm()
// builds a new module instead of handing out a deleted one.
QPointer<DataModule> current;
}

DataModule::DataModule()
    : Qu(Base1, QStringLiteral("Qu")), QuS(Base1, QStringLiteral("QuS")),
      QuD(Base1, QStringLiteral("QuD")), QuExt(Base1, QStringLiteral("QuExt")),
      QuCo(Base1, QStringLiteral("QuCo")), QuBook(Base1, QStringLiteral("QuBook")),
      QuCntr(Base1, QStringLiteral("QuCntr")) {
    // LEFT JOIN keeps calls whose extension has no EXT row; their NAME then reads as "".
    QuD.SQL = {QStringLiteral("SELECT D.AVT, D.DAT_RING, D.TIM_RING, D.EXT, E.NAME, D.CO, D.DIAL, "
                              "D.DURATION, D.CD"),
               QStringLiteral("FROM DIAL D LEFT JOIN EXT E"), QStringLiteral("ON D.EXT=E.EXT")};
    // A row that fails while a window reads ahead is reported like a failing statement.
    for (Query *q : queries())
        connect(q, &Query::failed, this, &DataModule::reportFailure);
    // The module constructed last becomes the current one.
    current = this;
}

// Closing here emits each query's reset signals while the module is still whole, so bound models
// drop their rows first.
DataModule::~DataModule() {
    for (Query *q : queries())
        q->close();
}

DataModule *DataModule::instance() {
    return current.data();
}

DataModule &dm() {
    if (!current)
        current = new DataModule; // a program without main window (tests, tools) gets one
    return *current;
}

QList<Query *> DataModule::queries() {
    return {&Qu, &QuS, &QuD, &QuExt, &QuCo, &QuBook, &QuCntr};
}

// DbConnection::open returns at once when already open, so a second call keeps the first
// connection.
void DataModule::connectBase() {
    Base1.open(program().baseDir);
}

// Queries are closed before Base1 because their cursors run on its database; disconnected() comes
// last, when connected() is already false.
void DataModule::disconnectBase() {
    for (Query *q : queries())
        q->close();
    Base1.close();
    emit disconnected();
}

void DataModule::reportFailure(const QString &message, const QString &statement) {
    // The Error.log entry is the message, a CR LF line break, then the statement text.
    try {
        writeErrorLog(message + QStringLiteral("\r\n") + statement);
    } catch (const std::exception &e) {
        // Without a log the failure to log is what the user gets to see.
        showAppError(QString::fromStdString(e.what()));
        return;
    }
    showInfo(QStringLiteral("Внимание"),
             QStringLiteral("Ошибка выполнения запроса! Отправьте Error.log разработчику."),
             InfoModalNotice);
}

bool DataModule::QueryOpen(Query &q) {
    try {
        q.open();
        return true;
    } catch (const kvo::DbError &e) {
        reportFailure(QString::fromStdString(e.what()), q.text());
        return false;
    }
}

bool DataModule::QueryExec() {
    try {
        Qu.exec();
        return true;
    } catch (const kvo::DbError &e) {
        reportFailure(QString::fromStdString(e.what()), Qu.text());
        return false;
    }
}

void DataModule::QueryReopen(Query &q) {
    q.close();
    QueryOpen(q);
}

QString DataModule::NextNumber(const QString &sql) {
    Qu.close();
    Qu.SQL = sql.split(QLatin1Char('\n'));
    if (!QueryOpen(Qu))
        return {};
    const long long max = Qu.value(0, 0).toLongLong(); // NULL and no row read as 0
    Qu.close();
    return QString::number(max + 1);
}

bool DataModule::CountPositive(const QString &sql) {
    Qu.close();
    Qu.SQL = sql.split(QLatin1Char('\n'));
    // A failed statement answers true, the same as a positive count, so a caller that stops on
    // true also stops when the count could not be taken.
    if (!QueryOpen(Qu))
        return true;
    return Qu.value(0, 0).toLongLong() > 0;
}

bool DataModule::CheckUnique(const QString &sql) {
    Qu.close();
    Qu.SQL = sql.split(QLatin1Char('\n'));
    if (!QueryOpen(Qu))
        return true;
    // Returns true for a count above 0 (after the notice) and for a failed statement; false only
    // for a count of 0.
    if (Qu.value(0, 0).toLongLong() > 0) {
        showInfo(QStringLiteral("Внимание"), QStringLiteral("Не уникальное значение поля!"),
                 InfoModalNotice);
        return true;
    }
    return false;
}

namespace {

// Concatenates the named fields of the current row, each followed by its separator; an absent
// field contributes "" but keeps its separator.
QString joinParts(const Query &q, std::initializer_list<std::pair<const char *, const char *>> p) {
    QString r;
    for (const auto &[field, after] : p)
        r += q.FieldStr(QLatin1String(field)) + QString::fromUtf8(after);
    return r;
}

} // namespace

QString DataModule::BookInfo(const QString &number, const QString &office) {
    Qu.close();
    // The scope guard sets Qu's office before open() and sets it back to -1 on return; an empty
    // office names no office, so the program's own database is used.
    const Query::OneOffice scope(Qu, office);
    Qu.SQL = {QStringLiteral("SELECT * FROM BOOK"),
              QStringLiteral("WHERE DIAL=") + sqlText(number)};
    QString r;
    // An empty first value means no row came back (or its first column was NULL); otherwise row 0
    // is current after open, so FieldStr reads it.
    if (QueryOpen(Qu) && !Qu.value(0, 0).isEmpty())
        r = joinParts(Qu, {{"FIO", " "}, {"NP", ", "}, {"UL", ", "}, {"DOM", ", "}, {"KV", ""}});
    Qu.close();
    return r;
}

QString DataModule::CityInfo(const QString &number, const QString &office) {
    Qu.close();
    const Query::OneOffice scope(Qu, office);
    Qu.SQL = {QStringLiteral("SELECT * FROM PHONE"),
              QStringLiteral("WHERE PHONE=") + sqlText(number)};
    QString r;
    if (QueryOpen(Qu) && !Qu.value(0, 0).isEmpty())
        r = joinParts(
            Qu,
            {{"OFFICE", " "}, {"FIO", " "}, {"NP", ", "}, {"UL", ", "}, {"DOM", ", "}, {"KV", ""}});
    Qu.close();
    return r;
}

} // namespace kvo::admin
