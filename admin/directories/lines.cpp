/*
 * Lists the external lines over the main window's query QuCo, keyed by CO, and edits one line in a
 * modal window. TFsCO's add and change open TFesCO, while its delete asks for confirmation and
 * calls lines::remove on a scratch runner. TFesCO::fill loads the fields and the carrier choices.
 * save() checks the values, writes through lines:: and then asks the list to reopen on the saved
 * CO. Any reported failure makes save() return false.
 */
#include "lines.h"

#include "data_module.h"
#include "query_runner.h"
#include "routines.h"
#include "tfinfo.h"
#include "twcombo.h"

// Core (no Qt)
#include "schema.h"

#include <QLineEdit>
#include <QPushButton>

namespace kvo::admin {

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
    // An empty ExternalLine gives blank fields and no carrier chosen, since selected stays -1 in
    // fill().
    e->fill({});
    e->exec();
}

void TFsCO::editRecord() {
    auto *e = new TFesCO(DirectoryEdit::Change, this);
    const Query &q = query();
    // The current row supplies the line; CNTR is read from the query although the grid shows only
    // CNAME.
    e->fill({q.FieldStr(QStringLiteral("CO")), q.FieldStr(QStringLiteral("NAME")),
             q.FieldStr(QStringLiteral("CNTR"))});
    e->exec();
}

void TFsCO::deleteRecord() {
    // The key is read before the question, so the row deleted is the one that was current when
    // Delete was chosen.
    const QString key = currentKey();
    if (!showInfo(kAttention, QStringLiteral("Удалить выделенную запись?"), InfoQuestion))
        return;
    QueryRunner db = scratchRunner();
    // The list is re-read only after a successful delete; a failure is reported and the rows stay
    // as shown.
    if (!reportedFailure(lines::remove(db, key)))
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
    // In Change mode CO is locked and focus starts on the number; in New mode it starts on CO.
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
    // selected stays -1 when l.cntr is empty, is not among the carriers, or the read failed, and
    // setCurrentIndex(-1) leaves the choice blank. Example: with carrier keys "1", "2", "3" and
    // l.cntr "2", selected takes count() 1, read just before "2" is added.
    int selected = -1;
    QueryRunner db = scratchRunner();
    const Read<QList<Choice>> carriers = lines::carrierChoices(db);
    if (!reportedFailure(carriers)) {
        for (const Choice &c : *carriers.value) {
            if (!l.cntr.isEmpty() && c.key == l.cntr)
                selected = Ccntr->count();
            Ccntr->addBoth(c.text, c.key);
        }
    }
    Ccntr->setCurrentIndex(selected);
}

ExternalLine TFesCO::line() const {
    return {Eco->text().trimmed(), Ename->text().trimmed(), Ccntr->selectedHidden()};
}

bool TFesCO::save() {
    const ExternalLine l = line();
    QueryRunner db = scratchRunner();
    // In New mode a CO that is already listed, or a failed lookup, stops the save before any field
    // is checked, and focus goes to Eco.
    if (mode() == New && listedOrFailed(lines::listed(db, l.co))) {
        Eco->setFocus();
        return false;
    }
    // The required fields are then checked in screen order, and focus goes to the first empty one.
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
        const Result r = lines::change(db, l);
        if (reportedFailure(r))
            return false;
        // The list is reopened even when the row proved gone, so it shows the current rows before
        // the notice is given and save() returns false.
        list_->reopenAt(QStringLiteral("CO"), l.co);
        if (r.outcome == Outcome::Gone) {
            showInfo(kAttention, kRowGone, InfoModalNotice);
            return false;
        }
        return true;
    }
    if (reportedFailure(lines::add(db, l)))
        return false;
    list_->reopenAt(QStringLiteral("CO"), l.co);
    return true;
}

} // namespace kvo::admin
