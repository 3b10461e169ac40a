/*
 * Lists the internal subscribers (keyed by EXT) and edits them in a window holding the number and
 * the department. The window also has two disabled date fields, which fill always clears. Adding,
 * changing and deleting go through the subscribers rules, as in the phone book. There is a
 * question before deleting and required fields are checked on saving. A listed number is refused
 * on adding, and the list is reopened at the saved row.
 */
#include "subscribers.h"

#include "data_module.h"
#include "query_runner.h"
#include "routines.h"
#include "tfinfo.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace kvo::admin {

namespace {

const QString kAttention = QStringLiteral("Внимание");

DirectoryConfig subscriberConfig() {
    DirectoryConfig s;
    s.objectName = QStringLiteral("TFsExt");
    s.title = QStringLiteral("Внутренние абоненты");
    s.query = &dm().QuExt;
    s.keyField = QStringLiteral("EXT");
    s.columns = {
        {QStringLiteral("EXT"), QStringLiteral("Внутренний телефон"), 175, Qt::AlignCenter},
        {QStringLiteral("NAME"), QStringLiteral("Отдел (служба)"), 319},
        {QStringLiteral("DATN"), QStringLiteral("Дата начала"), -1},
        {QStringLiteral("DATK"), QStringLiteral("Дата конца"), -1}};
    return s;
}

} // namespace

TFsExt::TFsExt(QWidget *parent) : DirectoryList(subscriberConfig(), parent) {}

QStringList TFsExt::listStatement() const {
    return subscribers::listStatement();
}

void TFsExt::addRecord() {
    auto *e = new TFesExt(DirectoryEdit::New, this);
    e->fill({});
    e->exec();
}

// Only the number and the department are taken from the row; the date fields are never filled from
// it.
void TFsExt::editRecord() {
    auto *e = new TFesExt(DirectoryEdit::Change, this);
    const Query &q = query();
    e->fill({q.FieldStr(QStringLiteral("EXT")), q.FieldStr(QStringLiteral("NAME"))});
    e->exec();
}

void TFsExt::deleteRecord() {
    const QString key = currentKey();
    if (!showInfo(kAttention, QStringLiteral("Удалить выделенную запись?"), InfoQuestion))
        return;
    QueryRunner db = scratchRunner();
    if (!reportedFailure(subscribers::remove(db, key)))
        dm().QueryReopen(query());
}

TFesExt::TFesExt(Mode mode, TFsExt *list) : DirectoryEdit(mode, list), list_(list) {
    setObjectName(QStringLiteral("TFesExt"));
    Eext = addText("Eext", QStringLiteral("Внутр.телефон"), 0, Input::Digits, Need::Required);
    Eext->setFixedWidth(120);
    Ename = addText("Ename", QStringLiteral("Отдел (служба)"), 30, Input::Any, Need::Required);
    Edatn = addDisabledDate("Edatn", QStringLiteral("Начало действия"));
    Edatk = addDisabledDate("Edatk", QStringLiteral("Конец действия"));
    for (QLineEdit *e : {Edatn, Edatk})
        e->setFixedWidth(120);
    // Only the department counts as a change: a number alone is not a subscriber.
    countChanges(Ename);
    // Only the two editable fields and the buttons are chained for Tab. In Change mode the number,
    // being the key, is locked.
    setTabOrder(Eext, Ename);
    setTabOrder(Ename, saveButton());
    setTabOrder(saveButton(), cancelButton());
    if (mode == Change) {
        Eext->setEnabled(false);
        Ename->setFocus();
    } else {
        Eext->setFocus();
    }
}

// The date fields are cleared whatever s holds.
void TFesExt::fill(const Subscriber &s) {
    Eext->setText(s.ext);
    Ename->setText(s.name);
    Edatn->clear();
    Edatk->clear();
}

Subscriber TFesExt::subscriber() const {
    return {Eext->text().trimmed(), Ename->text().trimmed()};
}

bool TFesExt::save() {
    const Subscriber s = subscriber();
    // A number that isBadCount rejects, or an empty department, stops the save with focus on that
    // field.
    if (isBadCount(s.ext)) {
        Eext->setFocus();
        return false;
    }
    if (isEmptyText(s.name)) {
        Ename->setFocus();
        return false;
    }
    // The row is found again by the number's value: "007" is saved and listed as 7.
    const QString listed = subscribers::listedNumber(s.ext);
    QueryRunner db = scratchRunner();
    if (mode() == Change) {
        const Result r = subscribers::change(db, s);
        if (reportedFailure(r))
            return false;
        list_->reopenAt(QStringLiteral("EXT"), listed);
        // The list was reopened at the number before this check. A row found gone brings the
        // notice, and save reports false.
        if (r.outcome == Outcome::Gone) {
            showInfo(kAttention, kRowGone, InfoModalNotice);
            return false;
        }
        return true;
    }
    // A number that is already listed, or a failed check, sends focus back to it and nothing is
    // written.
    if (listedOrFailed(subscribers::listed(db, s.ext))) {
        Eext->setFocus();
        return false;
    }
    if (reportedFailure(subscribers::add(db, s)))
        return false;
    list_->reopenAt(QStringLiteral("EXT"), listed);
    return true;
}

} // namespace kvo::admin
