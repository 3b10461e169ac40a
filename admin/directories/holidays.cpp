/*
 * Shows and edits the holiday days held in the main window's database through zone_rules, each
 * list item carrying its QDate under Qt::UserRole. Adding and removing write to the database at
 * once and are followed by reload(), which rebuilds the whole list from the database, so the list
 * never holds a day that was not read back. Any failure is reported under the name HOLIDAY, and
 * the list is still reloaded afterwards. Choosing a row copies its date into Edday. When shown,
 * the dialog centres itself on its screen and, when testHook is set, calls it from the running
 * event loop.
 */
#include "holidays.h"

#include "child_window.h"
#include "data_module.h"
#include "tfinfo.h"
#include "zone_rules.h"

// Core (no Qt)
#include "database.h"
#include "schema.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace kvo::admin {

std::function<void(TFsHoliday &)> TFsHoliday::testHook;

namespace {
// The name given to reportFailure as the statement for every failure in this dialog.
const QString kStatement = QStringLiteral("HOLIDAY");
}

TFsHoliday::TFsHoliday(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TFsHoliday"));
    // The dialog deletes itself once it is closed, so each use needs a fresh one created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Праздничные дни"));
    setFont(uiFont());

    auto *form = new QWidget(this);
    auto *g = new QVBoxLayout(form);
    g->setContentsMargins(14, 14, 14, 10);
    g->setSpacing(6);
    auto *hint =
        new QLabel(QStringLiteral("Звонки в эти дни тарифицируются как в воскресенье"), form);
    hint->setWordWrap(true);
    g->addWidget(hint);
    Lholidays = new QListWidget(form);
    Lholidays->setObjectName(QStringLiteral("Lholidays"));
    Lholidays->setMinimumSize(260, 200);
    g->addWidget(Lholidays);
    auto *row = new QHBoxLayout;
    Edday = new QDateEdit(QDate::currentDate(), form);
    Edday->setObjectName(QStringLiteral("Edday"));
    Edday->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    Edday->setCalendarPopup(true);
    Badd = new QPushButton(QStringLiteral("Добавить"), form);
    Badd->setObjectName(QStringLiteral("Badd"));
    Bremove = new QPushButton(QStringLiteral("Удалить"), form);
    Bremove->setObjectName(QStringLiteral("Bremove"));
    row->addWidget(Edday);
    row->addWidget(Badd);
    row->addWidget(Bremove);
    g->addLayout(row);

    QWidget *strip = makeButtonStrip(this);
    Bclose = makeStripButton(strip, QStringLiteral("Закрыть"), QStringLiteral("Bclose"));
    auto *sl = new QHBoxLayout(strip);
    sl->setContentsMargins(10, 7, 10, 7);
    sl->addStretch();
    sl->addWidget(Bclose);

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(form);
    v->addWidget(strip);
    // The dialog takes its layout's size hint and cannot be resized by the user.
    v->setSizeConstraint(QLayout::SetFixedSize);

    // Without auto-default, pressing Enter in the date editor or the list does not click one of
    // these buttons.
    for (QPushButton *b : {Badd, Bremove, Bclose})
        b->setAutoDefault(false);
    connect(Badd, &QPushButton::clicked, this, &TFsHoliday::BaddClick);
    connect(Bremove, &QPushButton::clicked, this, &TFsHoliday::BremoveClick);
    connect(Bclose, &QPushButton::clicked, this, &QDialog::accept);
    // clear() in reload() reports row -1, and that case must not reach item(r).
    connect(Lholidays, &QListWidget::currentRowChanged, this, [this](int r) {
        if (r >= 0)
            Edday->setDate(Lholidays->item(r)->data(Qt::UserRole).toDate());
    });
    reload();
}

// Starts from an empty list; when reading throws, the list stays empty and the failure is
// reported.
void TFsHoliday::reload() {
    Lholidays->clear();
    try {
        for (const QDate &d : zone_rules::holidays(dm().Base1.database())) {
            auto *item = new QListWidgetItem(d.toString(QStringLiteral("dd.MM.yyyy")), Lholidays);
            item->setData(Qt::UserRole, d);
        }
    } catch (const std::exception &e) {
        DataModule::reportFailure(QString::fromUtf8(e.what()), kStatement);
    }
}

void TFsHoliday::BaddClick() {
    const QDate day = Edday->date();
    try {
        kvo::Database &db = dm().Base1.database();
        kvo::createRatingTables(db);
        // The add is committed only when addHoliday returns; a throw skips commit() and goes to
        // the report.
        kvo::Transaction tx(db);
        zone_rules::addHoliday(db, day);
        tx.commit();
    } catch (const std::exception &e) {
        DataModule::reportFailure(QString::fromUtf8(e.what()), kStatement);
    }
    // After the reload the added day is made current, which also sets Edday back to it; when the
    // add failed and the day is not listed, no row changes.
    reload();
    // The loop does not stop at the first match, so with a repeated date the last matching row
    // ends up current.
    for (int i = 0; i < Lholidays->count(); ++i)
        if (Lholidays->item(i)->data(Qt::UserRole).toDate() == day)
            Lholidays->setCurrentRow(i);
}

void TFsHoliday::BremoveClick() {
    const QListWidgetItem *item = Lholidays->currentItem();
    // With no current row there is nothing to remove, and the list is not reloaded.
    if (!item)
        return;
    try {
        // Unlike BaddClick, the removal is not wrapped in a Transaction here.
        zone_rules::removeHoliday(dm().Base1.database(), item->data(Qt::UserRole).toDate());
    } catch (const std::exception &e) {
        DataModule::reportFailure(QString::fromUtf8(e.what()), kStatement);
    }
    reload();
}

void TFsHoliday::showEvent(QShowEvent *e) {
    QDialog::showEvent(e);
    // screen() can be null, in which case the position is left as it is. Example: an available
    // area of 1920×1040 at (0,0) has its centre at (959,519); a 300×400 dialog has rect().center()
    // at (149,199), so it moves to (810,320).
    if (const QScreen *s = screen())
        move(s->availableGeometry().center() - rect().center());
    if (testHook)
        QTimer::singleShot(0, this, [this] {
            if (testHook)
                testHook(*this);
        });
}

} // namespace kvo::admin
