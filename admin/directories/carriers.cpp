/*
 * Backs the carriers directory with two windows. TFsCNTR is a DirectoryList over dm().QuCntr keyed
 * by CNTR. Its add, edit and delete handlers open a TFesCNTR or call the carriers:: rules on a
 * scratch QueryRunner, then show the outcome. TFesCNTR copies a Carrier into its fields and reads
 * it back trimmed. On save it calls carriers::change or carriers::add, then reopens the list on
 * the saved number so that row becomes current. After an add it also calls
 * zone_rules::forgetCarrier on Base1, and a failure there is reported without undoing the add.
 */
#include "carriers.h"

#include "data_module.h"
#include "query_runner.h"
#include "routines.h"
#include "tfinfo.h"
#include "zone_rules.h"

#include <QLineEdit>
#include <QPushButton>

namespace kvo::admin {

namespace {

// Title of every notice these windows show.
const QString kAttention = QStringLiteral("Внимание");

// The list's setup: five columns with widths in pixels, the name and phone centred. keyField CNTR
// is the field currentKey() reads to decide whether a row is selected.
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

// The number is asked for before the window opens, so the user sees it in the read-only field.
// When the request fails, reportedFailure has already shown why, the field stays empty, and save()
// then refuses to write.
void TFsCNTR::addRecord() {
    auto *e = new TFesCNTR(DirectoryEdit::New, this);
    Carrier c;
    QueryRunner db = scratchRunner();
    const Read<QString> number = carriers::nextNumber(db);
    reportedFailure(number);
    c.cntr = number.value.value_or(QString()); // "" when it failed: no save
    e->fill(c);
    e->exec();
}

// The braces follow the member order of Carrier (cntr, name, longName, address, phone), the same
// order carrier() builds it in.
void TFsCNTR::editRecord() {
    auto *e = new TFesCNTR(DirectoryEdit::Change, this);
    const Query &q = query();
    e->fill({q.FieldStr(QStringLiteral("CNTR")), q.FieldStr(QStringLiteral("NAME")),
             q.FieldStr(QStringLiteral("LONGNAME")), q.FieldStr(QStringLiteral("ADRES")),
             q.FieldStr(QStringLiteral("PHONE"))});
    e->exec();
}

void TFsCNTR::deleteRecord() {
    const QString key = currentKey();
    QueryRunner db = scratchRunner();
    // True only for Outcome::Referenced, after naming the directory that still points at the
    // carrier: external lines for Reference::Lines, tariff zones for any other reference.
    auto refused = [](const carriers::Removal &r) {
        if (r.outcome != Outcome::Referenced)
            return false;
        showInfo(kAttention,
                 r.by == carriers::Reference::Lines
                     ? QStringLiteral(
                           "Удаление не возможно! Имеется ссылка в справочнике \"Внешние линии\"!")
                     : QStringLiteral("Удаление не возможно! Имеется ссылка в справочнике \"Зоны "
                                      "тарификации\"!"),
                 InfoModalNotice);
        return true;
    };
    // References are checked before the user is asked, so a refusal comes without a pointless
    // question.
    const carriers::Removal named = carriers::references(db, key);
    if (reportedFailure(named) || refused(named))
        return;
    // A "no" answer ends the delete with nothing changed.
    if (!showInfo(kAttention, QStringLiteral("Удалить выделенную запись?"), InfoQuestion))
        return;
    // The removal's own outcome goes through the same check, so a reference that shows up at the
    // moment of removal gets the same notice, and the list is then not reopened.
    const carriers::Removal removed = carriers::remove(db, key);
    if (!reportedFailure(removed) && !refused(removed))
        dm().QueryReopen(query());
}

// The key field has no length limit, is read-only (DirectoryEdit shades it when shown) and skips
// the apostrophe cleaner. It is not passed to countChanges, so only the four editable fields can
// enable "Сохранить".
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
    // Tab runs name → full name → address → phone → save → cancel and then back round to the key
    // field.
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

// setText does not emit textEdited, so filling the fields does not count as a change.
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

// Returning false keeps the dialog open. An empty name sends the focus back to Ename without any
// notice.
bool TFesCNTR::save() {
    const Carrier c = carrier();
    if (isEmptyText(c.name)) {
        Ename->setFocus();
        return false;
    }
    QueryRunner db = scratchRunner();
    if (mode() == Change) {
        const Result r = carriers::change(db, c);
        if (reportedFailure(r))
            return false;
        // The list is reopened before the Gone check, so the kRowGone notice ("list updated") is
        // already true when it appears.
        list_->reopenAt(QStringLiteral("CNTR"), c.cntr);
        if (r.outcome == Outcome::Gone) {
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
    if (reportedFailure(carriers::add(db, c)))
        return false;
    // The add is already committed at this point, so an exception here is only reported and the
    // save still returns true.
    try {
        zone_rules::forgetCarrier(dm().Base1.database(), c.cntr);
    } catch (const std::exception &e) {
        // The carrier is written; the report names what is left to clear.
        DataModule::reportFailure(QString::fromUtf8(e.what()), QStringLiteral("TARIFP: ") + c.cntr);
    }
    list_->reopenAt(QStringLiteral("CNTR"), c.cntr);
    // Shown after the list has been reopened on the new row.
    showInfo(kAttention,
             QStringLiteral("Добавлена запись \"Местные соединения\" в справочник \"Зоны "
                            "тарификации\"! Не забудьте указать стоимость минуты!"),
             InfoModalNotice);
    return true;
}

} // namespace kvo::admin
