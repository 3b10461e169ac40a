#include "carriers.h"

#include "data_module.h"
#include "directory_store.h"
#include "routines.h"
#include "tfinfo.h"

#include <QLineEdit>
#include <QPushButton>

namespace kvo::admin {

namespace carriers {

QStringList listStatement() {
    return {QStringLiteral("SELECT CNTR, NAME, LONGNAME, ADRES, PHONE, KF FROM CONTRA"),
            QStringLiteral("ORDER BY CNTR")};
}

QString maxNumberStatement() {
    return QStringLiteral("SELECT MAX(CNTR) FROM CONTRA");
}

QStringList insertStatement(const Carrier &c) {
    return {QStringLiteral("INSERT INTO CONTRA"),
            QStringLiteral("(CNTR, NAME, LONGNAME, ADRES, PHONE)"),
            QStringLiteral("VALUES (") + sqlRaw(c.cntr) + QStringLiteral(", ") + sqlText(c.name) +
                QStringLiteral(", ") + sqlText(c.longName) + QStringLiteral(", ") +
                sqlText(c.address) + QStringLiteral(", ") + sqlText(c.phone) + QStringLiteral(")")};
}

QStringList updateStatement(const Carrier &c) {
    return {QStringLiteral("UPDATE CONTRA"),
            QStringLiteral("SET NAME=") + sqlText(c.name) + QStringLiteral(", LONGNAME=") +
                sqlText(c.longName) + QStringLiteral(", ADRES=") + sqlText(c.address) +
                QStringLiteral(", PHONE=") + sqlText(c.phone),
            QStringLiteral("WHERE CNTR=") + sqlRaw(c.cntr)};
}

QStringList systemTariffStatement(const QString &cntr) {
    return {QStringLiteral("INSERT INTO TARIF"), QStringLiteral("(SIGN, CNTR, ZONE, TS, SYS)"),
            QStringLiteral("VALUES (") + sqlText(QStringLiteral("00000")) + QStringLiteral(", ") +
                sqlRaw(cntr) + QStringLiteral(", ") +
                sqlText(QStringLiteral("Местные соединения")) + QStringLiteral(", 0, 1)")};
}

QString lineReferencesStatement(const QString &cntr) {
    return QStringLiteral("SELECT COUNT(*) FROM CO WHERE CNTR=") + sqlRaw(cntr);
}

QString zoneReferencesStatement(const QString &cntr) {
    return QStringLiteral("SELECT COUNT(*) FROM TARIF WHERE CNTR=") + sqlRaw(cntr) +
           QStringLiteral(" AND SYS=0");
}

QStringList deleteTariffsStatement(const QString &cntr) {
    return {QStringLiteral("DELETE FROM TARIF"), QStringLiteral("WHERE CNTR=") + sqlRaw(cntr)};
}

QStringList deleteStatement(const QString &cntr) {
    return {QStringLiteral("DELETE FROM CONTRA"), QStringLiteral("WHERE CNTR=") + sqlRaw(cntr)};
}

} // namespace carriers

namespace {

const QString kAttention = QStringLiteral("Внимание");

DirectoryConfig carrierConfig() {
    DirectoryConfig s;
    s.objectName = QStringLiteral("TFsCNTR");
    s.title = QStringLiteral("Операторы связи");
    s.query = &dm().QuCntr;
    s.keyField = QStringLiteral("CNTR");
    s.columns = {{QStringLiteral("CNTR"), QStringLiteral("N"), 66, Qt::AlignCenter},
                 {QStringLiteral("NAME"), QStringLiteral("Наименование"), 182, Qt::AlignCenter},
                 {QStringLiteral("LONGNAME"), QStringLiteral("Полное наименование"), 298},
                 {QStringLiteral("ADRES"), QStringLiteral("Адрес"), 307},
                 {QStringLiteral("PHONE"), QStringLiteral("Телефон"), 132, Qt::AlignCenter}};
    return s;
}

} // namespace

TFsCNTR::TFsCNTR(QWidget *parent) : DirectoryList(carrierConfig(), parent) {}

QStringList TFsCNTR::listStatement() const {
    return carriers::listStatement();
}

void TFsCNTR::addRecord() {
    auto *e = new TFesCNTR(DirectoryEdit::New, this);
    Carrier c;
    c.cntr = dm().NextNumber(carriers::maxNumberStatement()); // "" when it failed: no save
    e->fill(c);
    e->exec();
}

void TFsCNTR::editRecord() {
    auto *e = new TFesCNTR(DirectoryEdit::Change, this);
    const Query &q = query();
    e->fill({q.FieldStr(QStringLiteral("CNTR")), q.FieldStr(QStringLiteral("NAME")),
             q.FieldStr(QStringLiteral("LONGNAME")), q.FieldStr(QStringLiteral("ADRES")),
             q.FieldStr(QStringLiteral("PHONE"))});
    e->exec();
}

void TFsCNTR::deleteRecord() {
    DataModule &d = dm();
    const QString key = currentKey();
    if (d.CountPositive(carriers::lineReferencesStatement(key))) {
        showInfo(
            kAttention,
            QStringLiteral("Удаление не возможно! Имеется ссылка в справочнике \"Внешние линии\"!"),
            InfoModalNotice);
        return;
    }
    if (d.CountPositive(carriers::zoneReferencesStatement(key))) {
        showInfo(kAttention,
                 QStringLiteral(
                     "Удаление не возможно! Имеется ссылка в справочнике \"Зоны тарификации\"!"),
                 InfoModalNotice);
        return;
    }
    d.Qu.close();
    if (!showInfo(kAttention, QStringLiteral("Удалить выделенную запись?"), InfoQuestion))
        return;
    // The carrier goes with its tariff rows or not at all.
    if (execTogether({carriers::deleteTariffsStatement(key), carriers::deleteStatement(key)}))
        d.QueryReopen(query());
}

TFesCNTR::TFesCNTR(Mode mode, TFsCNTR *list) : DirectoryEdit(mode, list), list_(list) {
    setObjectName(QStringLiteral("TFesCNTR"));
    // "N" is filled by the program: no length limit that could cut "1000" to "100".
    Ecntr = addText("Ecntr", QStringLiteral("N"), 0, Input::NoApostrophe, Need::Required, false);
    Ecntr->setReadOnly(true);
    Ecntr->setFixedWidth(60);
    Ename =
        addText("Ename", QStringLiteral("Наименование"), 20, Input::NoApostrophe, Need::Required);
    Elongname =
        addText("Elongname", QStringLiteral("Полное наименование"), 50, Input::Any, Need::Optional);
    Eadres = addText("Eadres", QStringLiteral("Адрес"), 50, Input::Any, Need::Optional);
    Ephone = addText("Ephone", QStringLiteral("Телефон"), 15, Input::Any, Need::Optional);
    for (QLineEdit *e : {Ename, Elongname, Eadres, Ephone})
        countChanges(e);
    setTabOrder(Ename, Elongname);
    setTabOrder(Elongname, Eadres);
    setTabOrder(Eadres, Ephone);
    setTabOrder(Ephone, saveButton());
    setTabOrder(saveButton(), cancelButton());
    setTabOrder(cancelButton(), Ecntr);
    if (mode == Change)
        Ecntr->setEnabled(false);
    Ename->setFocus();
}

void TFesCNTR::fill(const Carrier &c) {
    Ecntr->setText(c.cntr);
    Ename->setText(c.name);
    Elongname->setText(c.longName);
    Eadres->setText(c.address);
    Ephone->setText(c.phone);
}

Carrier TFesCNTR::carrier() const {
    return {Ecntr->text().trimmed(), Ename->text().trimmed(), Elongname->text().trimmed(),
            Eadres->text().trimmed(), Ephone->text().trimmed()};
}

bool TFesCNTR::save() {
    const Carrier c = carrier();
    if (isEmptyText(c.name)) {
        Ename->setFocus();
        return false;
    }
    if (mode() == Change) {
        const int changed = execCounted(carriers::updateStatement(c));
        if (changed < 0)
            return false;
        list_->reopenAt(QStringLiteral("CNTR"), c.cntr);
        if (changed == 0) {
            showInfo(kAttention, kRowGone, InfoModalNotice);
            return false;
        }
        return true;
    }
    if (c.cntr.isEmpty()) {
        // The number could not be found out: a carrier without one would be lost to every
        // statement that names it.
        showInfo(kAttention, QStringLiteral("Не удалось определить номер оператора связи!"),
                 InfoModalNotice);
        return false;
    }
    if (!execTogether({carriers::insertStatement(c), carriers::systemTariffStatement(c.cntr)}))
        return false;
    list_->reopenAt(QStringLiteral("CNTR"), c.cntr);
    showInfo(kAttention,
             QStringLiteral("Добавлена запись \"Местные соединения\" в справочник \"Зоны "
                            "тарификации\"! Не забудьте указать стоимость минуты!"),
             InfoModalNotice);
    return true;
}

} // namespace kvo::admin
