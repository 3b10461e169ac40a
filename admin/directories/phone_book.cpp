/*
 * Shows the phone book (BOOK, keyed by the number DIAL) in a list and edits its rows in a window.
 * The list opens the edit window empty for a new row, or filled from the current row for a change.
 * It deletes the selected number through phonebook::remove after asking. The edit window trims its
 * six fields and refuses an empty number or name. On adding, it checks that the number is not
 * listed yet. It saves through phonebook::add or change and reopens the list at the saved number.
 */
#include "phone_book.h"

#include "data_module.h"
#include "query_runner.h"
#include "routines.h"
#include "tfinfo.h"

// Core (no Qt)
#include "schema.h"

#include <QLineEdit>
#include <QPushButton>

namespace kvo::admin {

namespace {

const QString kAttention = QStringLiteral("Внимание");

// Six columns with their widths. DIAL is the key by which a row is deleted and found again after a
// save.
DirectoryConfig bookConfig() {
    DirectoryConfig s;
    s.objectName = QStringLiteral("TFsBook");
    s.title = QStringLiteral("Записная книжка");
    s.query = &dm().QuBook;
    s.keyField = QStringLiteral("DIAL");
    s.columns = {{QStringLiteral("DIAL"), QStringLiteral("Номер телефона"), 146, Qt::AlignCenter},
                 {QStringLiteral("FIO"), QStringLiteral("Абонент"), 250},
                 {QStringLiteral("NP"), QStringLiteral("Насел.пункт"), 207},
                 {QStringLiteral("UL"), QStringLiteral("Улица"), 201},
                 {QStringLiteral("DOM"), QStringLiteral("Дом"), 92, Qt::AlignCenter},
                 {QStringLiteral("KV"), QStringLiteral("Кв."), 74, Qt::AlignCenter}};
    return s;
}

} // namespace

TFsBook::TFsBook(QWidget *parent) : DirectoryList(bookConfig(), parent) {}

QStringList TFsBook::listStatement() const {
    return phonebook::listStatement();
}

// The edit window gets the list as its parent, and fill({}) starts every field from an empty
// entry.
void TFsBook::addRecord() {
    auto *e = new TFesBook(DirectoryEdit::New, this);
    e->fill({});
    e->exec();
}

// The values must follow BookEntry's field order, which is the same order entry() builds.
void TFsBook::editRecord() {
    auto *e = new TFesBook(DirectoryEdit::Change, this);
    const Query &q = query();
    auto f = [&q](const char *field) { return q.FieldStr(QLatin1String(field)); };
    e->fill({f("DIAL"), f("FIO"), f("NP"), f("UL"), f("DOM"), f("KV")});
    e->exec();
}

// The list is reopened only when the delete reported no failure.
void TFsBook::deleteRecord() {
    const QString key = currentKey();
    if (!showInfo(kAttention, QStringLiteral("Удалить выделенную запись?"), InfoQuestion))
        return;
    QueryRunner db = scratchRunner();
    if (!reportedFailure(phonebook::remove(db, key)))
        dm().QueryReopen(query());
}

// The order array drives both the change counting and the tab chain. In Change mode the number,
// being the key, cannot be edited.
TFesBook::TFesBook(Mode mode, TFsBook *list) : DirectoryEdit(mode, list), list_(list) {
    setObjectName(QStringLiteral("TFesBook"));
    Edial = addText("Edial", QStringLiteral("Номер телефона"), kvo::kCallNumberWidth, Input::Digits,
                    Need::Required);
    Efio = addText("Efio", QStringLiteral("Абонент"), 40, Input::Any, Need::Required);
    Enp = addText("Enp", QStringLiteral("Населенный пункт"), 20, Input::Any, Need::Optional);
    Eul = addText("Eul", QStringLiteral("Улица"), 20, Input::Any, Need::Optional);
    Edom = addText("Edom", QStringLiteral("Дом"), 10, Input::Any, Need::Optional);
    Ekv = addText("Ekv", QStringLiteral("Квартира"), 5, Input::Any, Need::Optional);
    Edom->setFixedWidth(100);
    Ekv->setFixedWidth(100);
    QLineEdit *order[] = {Edial, Efio, Enp, Eul, Edom, Ekv};
    for (QLineEdit *e : order)
        countChanges(e);
    // Links each field to the next: five links for six fields.
    for (int i = 0; i + 1 < 6; ++i)
        setTabOrder(order[i], order[i + 1]);
    setTabOrder(Ekv, saveButton());
    setTabOrder(saveButton(), cancelButton());
    if (mode == Change) {
        Edial->setEnabled(false);
        Efio->setFocus();
    } else {
        Edial->setFocus();
    }
}

void TFesBook::fill(const BookEntry &b) {
    Edial->setText(b.dial);
    Efio->setText(b.fio);
    Enp->setText(b.np);
    Eul->setText(b.ul);
    Edom->setText(b.dom);
    Ekv->setText(b.kv);
}

BookEntry TFesBook::entry() const {
    return {Edial->text().trimmed(), Efio->text().trimmed(), Enp->text().trimmed(),
            Eul->text().trimmed(),   Edom->text().trimmed(), Ekv->text().trimmed()};
}

// An empty number or name stops the save, with focus on the empty field.
bool TFesBook::save() {
    const BookEntry b = entry();
    if (isEmptyText(b.dial)) {
        Edial->setFocus();
        return false;
    }
    if (isEmptyText(b.fio)) {
        Efio->setFocus();
        return false;
    }
    QueryRunner db = scratchRunner();
    if (mode() == Change) {
        const Result r = phonebook::change(db, b);
        if (reportedFailure(r))
            return false;
        list_->reopenAt(QStringLiteral("DIAL"), b.dial);
        // The list was reopened before this check, so a row that vanished meanwhile no longer
        // shows. The notice follows and save reports false.
        if (r.outcome == Outcome::Gone) {
            showInfo(kAttention, kRowGone, InfoModalNotice);
            return false;
        }
        return true;
    }
    // On adding, a number that is already listed, or a failed check, sends focus back to it and
    // nothing is written.
    if (listedOrFailed(phonebook::listed(db, b.dial))) {
        Edial->setFocus();
        return false;
    }
    if (reportedFailure(phonebook::add(db, b)))
        return false;
    list_->reopenAt(QStringLiteral("DIAL"), b.dial);
    return true;
}

} // namespace kvo::admin
