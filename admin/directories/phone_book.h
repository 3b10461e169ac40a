#pragma once
// Phone book (table BOOK): the list window TFsBook and the edit window TFesBook. The statements
// and rules live in phone_book_rules.h.
//
// Frozen names: TFsBook, TFesBook, Edial, Efio, Enp, Eul, Edom, Ekv.
#include "directory_edit.h"
#include "directory_list.h"
#include "phone_book_rules.h"

class QLineEdit;

namespace kvo::admin {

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
