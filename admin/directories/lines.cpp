#include "lines.h"

#include "data_module.h"
#include "directory_store.h"
#include "routines.h"
#include "tfinfo.h"
#include "twcombo.h"

// Core (no Qt)
#include "schema.h"

#include <QLineEdit>
#include <QPushButton>

namespace kvo::admin {

namespace lines {

QStringList listStatement() {
    return {QStringLiteral("SELECT E.CO, E.NAME, C.CNTR, C.NAME CNAME FROM CO E, CONTRA C"),
            QStringLiteral("WHERE E.CNTR=C.CNTR"), QStringLiteral("ORDER BY CO")};
}

QString uniqueStatement(const QString &co) {
    return QStringLiteral("SELECT COUNT(*) FROM CO WHERE CO=") + sqlText(co);
}

QStringList carrierChoiceStatement() {
    return {QStringLiteral("SELECT CNTR, NAME FROM CONTRA"), QStringLiteral("ORDER BY CNTR")};
}

QStringList insertStatement(const ExternalLine &l) {
    return {QStringLiteral("INSERT INTO CO"), QStringLiteral("(CO, NAME, CNTR)"),
            QStringLiteral("VALUES (") + sqlText(l.co) + QStringLiteral(", ") + sqlText(l.name) +
                QStringLiteral(", ") + sqlRaw(l.cntr) + QStringLiteral(")")};
}

QStringList updateStatement(const ExternalLine &l) {
    return {QStringLiteral("UPDATE CO"),
            QStringLiteral("SET NAME=") + sqlText(l.name) + QStringLiteral(", CNTR=") +
                sqlRaw(l.cntr),
            QStringLiteral("WHERE CO=") + sqlText(l.co)};
}

QStringList deleteStatement(const QString &co) {
    return {QStringLiteral("DELETE FROM CO"), QStringLiteral("WHERE CO=") + sqlText(co)};
}

} // namespace lines

namespace {

const QString kAttention = QStringLiteral("Внимание");

DirectoryConfig lineConfig() {
    DirectoryConfig s;
    s.objectName = QStringLiteral("TFsCO");
    s.title = QStringLiteral("Внешние линии");
    s.query = &dm().QuCo;
    s.keyField = QStringLiteral("CO");
    s.columns = {
        {QStringLiteral("CO"), QStringLiteral("CO"), 115, Qt::AlignCenter},
        {QStringLiteral("NAME"), QStringLiteral("Номер внешней линии"), 206, Qt::AlignCenter},
        {QStringLiteral("CNAME"), QStringLiteral("Оператор связи"), 301}};
    return s;
}

} // namespace

TFsCO::TFsCO(QWidget *parent) : DirectoryList(lineConfig(), parent) {}

QStringList TFsCO::listStatement() const {
    return lines::listStatement();
}

void TFsCO::addRecord() {
    auto *e = new TFesCO(DirectoryEdit::New, this);
    e->fill({});
    e->exec();
}

void TFsCO::editRecord() {
    auto *e = new TFesCO(DirectoryEdit::Change, this);
    const Query &q = query();
    e->fill({q.FieldStr(QStringLiteral("CO")), q.FieldStr(QStringLiteral("NAME")),
             q.FieldStr(QStringLiteral("CNTR"))});
    e->exec();
}

void TFsCO::deleteRecord() {
    const QString key = currentKey();
    if (!showInfo(kAttention, QStringLiteral("Удалить выделенную запись?"), InfoQuestion))
        return;
    if (execCounted(lines::deleteStatement(key)) >= 0)
        dm().QueryReopen(query());
}

TFesCO::TFesCO(Mode mode, TFsCO *list) : DirectoryEdit(mode, list), list_(list) {
    setObjectName(QStringLiteral("TFesCO"));
    Eco = addText("Eco", QStringLiteral("CO"), kvo::kCallLineWidth, Input::Digits, Need::Required);
    Eco->setFixedWidth(80);
    Ename = addText("Ename", QStringLiteral("Номер телефона"), 15, Input::Digits, Need::Required);
    Ccntr = addChoice("Ccntr", QStringLiteral("Оператор связи"), Need::Required);
    countChanges(Eco);
    countChanges(Ename);
    countChanges(Ccntr);
    setTabOrder(Eco, Ename);
    setTabOrder(Ename, Ccntr);
    setTabOrder(Ccntr, saveButton());
    setTabOrder(saveButton(), cancelButton());
    if (mode == Change) {
        Eco->setEnabled(false);
        Ename->setFocus();
    } else {
        Eco->setFocus();
    }
}

void TFesCO::fill(const ExternalLine &l) {
    Eco->setText(l.co);
    Ename->setText(l.name);
    Ccntr->clearBoth();
    int selected = -1;
    DataModule &d = dm();
    d.Qu.close();
    d.Qu.setSql(lines::carrierChoiceStatement());
    if (d.QueryOpen(d.Qu)) {
        const int rows = d.Qu.recordCount();
        for (int row = 0; row < rows; ++row) {
            const QString cntr = d.Qu.value(row, 0);
            if (!l.cntr.isEmpty() && cntr == l.cntr)
                selected = row;
            Ccntr->addBoth(d.Qu.value(row, 1), cntr);
        }
    }
    d.Qu.close();
    Ccntr->setCurrentIndex(selected);
}

ExternalLine TFesCO::line() const {
    return {Eco->text().trimmed(), Ename->text().trimmed(), Ccntr->selectedHidden()};
}

bool TFesCO::save() {
    const ExternalLine l = line();
    if (mode() == New && dm().CheckUnique(lines::uniqueStatement(l.co))) {
        Eco->setFocus();
        return false;
    }
    if (isEmptyText(l.co)) {
        Eco->setFocus();
        return false;
    }
    if (isEmptyText(l.name)) {
        Ename->setFocus();
        return false;
    }
    if (l.cntr.isEmpty()) {
        Ccntr->setFocus();
        return false;
    }
    if (mode() == Change) {
        const int changed = execCounted(lines::updateStatement(l));
        if (changed < 0)
            return false;
        list_->reopenAt(QStringLiteral("CO"), l.co);
        if (changed == 0) {
            showInfo(kAttention, kRowGone, InfoModalNotice);
            return false;
        }
        return true;
    }
    if (execCounted(lines::insertStatement(l)) < 0)
        return false;
    list_->reopenAt(QStringLiteral("CO"), l.co);
    return true;
}

} // namespace kvo::admin
