#include "subscribers.h"

#include "data_module.h"
#include "directory_store.h"
#include "routines.h"
#include "tfinfo.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace kvo::admin {

namespace subscribers {

QStringList listStatement() {
    return {QStringLiteral("SELECT EXT, NAME, DATN, DATK FROM EXT"),
            QStringLiteral("ORDER BY EXT")};
}

QString uniqueStatement(const QString &ext) {
    return QStringLiteral("SELECT COUNT(*) FROM EXT WHERE EXT=") + sqlRaw(ext);
}

QStringList insertStatement(const Subscriber &s) {
    return {QStringLiteral("INSERT INTO EXT"), QStringLiteral("(EXT, NAME)"),
            QStringLiteral("VALUES (") + sqlRaw(s.ext) + QStringLiteral(", ") + sqlText(s.name) +
                QStringLiteral(")")};
}

QStringList updateStatement(const Subscriber &s) {
    return {QStringLiteral("UPDATE EXT"), QStringLiteral("SET NAME=") + sqlText(s.name),
            QStringLiteral("WHERE EXT=") + sqlRaw(s.ext)};
}

QStringList deleteStatement(const QString &ext) {
    return {QStringLiteral("DELETE FROM EXT"), QStringLiteral("WHERE EXT=") + sqlRaw(ext)};
}

} // namespace subscribers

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
    if (execCounted(subscribers::deleteStatement(key)) >= 0)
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
    if (isBadCount(s.ext)) {
        Eext->setFocus();
        return false;
    }
    if (isEmptyText(s.name)) {
        Ename->setFocus();
        return false;
    }
    // The row is found again by the number's value: "007" is saved and listed as 7.
    const QString listed = QString::number(s.ext.toLongLong());
    if (mode() == Change) {
        const int changed = execCounted(subscribers::updateStatement(s));
        if (changed < 0)
            return false;
        list_->reopenAt(QStringLiteral("EXT"), listed);
        if (changed == 0) {
            showInfo(kAttention, kRowGone, InfoModalNotice);
            return false;
        }
        return true;
    }
    if (dm().CheckUnique(subscribers::uniqueStatement(s.ext))) {
        Eext->setFocus();
        return false;
    }
    if (execCounted(subscribers::insertStatement(s)) < 0)
        return false;
    list_->reopenAt(QStringLiteral("EXT"), listed);
    return true;
}

} // namespace kvo::admin
