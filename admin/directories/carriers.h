#pragma once
// Carriers (table CONTRA): the list window TFsCNTR and the edit window TFesCNTR. What a save
// and a delete mean lives in carrier_rules.h; the windows ask, call and show the outcome.
//
// Frozen names: TFsCNTR, TFesCNTR, Ecntr, Ename, Elongname, Eadres, Ephone; the texts of the
// notices.
#include "carrier_rules.h"
#include "directory_edit.h"
#include "directory_list.h"

class QLineEdit;

namespace kvo::admin {

class TFsCNTR : public DirectoryList {
    Q_OBJECT
public:
    explicit TFsCNTR(QWidget *parent = nullptr);

protected:
    QStringList listStatement() const override;
    void addRecord() override;
    void editRecord() override;
    void deleteRecord() override;
};

class TFesCNTR : public DirectoryEdit {
    Q_OBJECT
public:
    TFesCNTR(Mode mode, TFsCNTR *list);
    void fill(const Carrier &c);
    Carrier carrier() const;

protected:
    bool save() override;

private:
    TFsCNTR *list_;
    QLineEdit *Ecntr, *Ename, *Elongname, *Eadres, *Ephone;
};

} // namespace kvo::admin
