#pragma once
// Phone book (table BOOK): the list window TFsBook, the edit window TFesBook and the
// statements they run. The number is text of digits, written as a quoted literal; a number
// already listed is refused before the insert, so the look-up of a dialled number finds one
// subscriber.
//
// Frozen names: TFsBook, TFesBook, Edial, Efio, Enp, Eul, Edom, Ekv.
#include "directory_edit.h"
#include "directory_list.h"

#include <QStringList>

class QLineEdit;

namespace kvo::admin {

struct BookEntry {
    QString dial; // the telephone number
    QString fio;  // the subscriber
    QString np;   // settlement
    QString ul;   // street
    QString dom;  // house
    QString kv;   // flat
};

namespace phonebook {
QStringList listStatement();
QString uniqueStatement(const QString &dial);
QStringList insertStatement(const BookEntry &b);
QStringList updateStatement(const BookEntry &b);
QStringList deleteStatement(const QString &dial);
} // namespace phonebook

class TFsBook : public DirectoryList {
    Q_OBJECT
public:
    explicit TFsBook(QWidget *parent = nullptr);

protected:
    QStringList listStatement() const override;
    void addRecord() override;
    void editRecord() override;
    void deleteRecord() override;
};

class TFesBook : public DirectoryEdit {
    Q_OBJECT
public:
    TFesBook(Mode mode, TFsBook *list);
    void fill(const BookEntry &b);
    BookEntry entry() const;

protected:
    bool save() override;

private:
    TFsBook *list_;
    QLineEdit *Edial, *Efio, *Enp, *Eul, *Edom, *Ekv;
};

} // namespace kvo::admin
