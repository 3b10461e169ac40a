#pragma once
// Internal subscribers (table EXT): the list window TFsExt and the edit window TFesExt. The
// statements and rules live in subscriber_rules.h.
//
// Frozen names: TFsExt, TFesExt, Eext, Ename, Edatn, Edatk.
#include "directory_edit.h"
#include "directory_list.h"
#include "subscriber_rules.h"

class QLineEdit;

namespace kvo::admin {

class TFsExt : public DirectoryList {
    Q_OBJECT
public:
    explicit TFsExt(QWidget *parent = nullptr);

protected:
    QStringList listStatement() const override;
    void addRecord() override;
    void editRecord() override;
    void deleteRecord() override;
};

class TFesExt : public DirectoryEdit {
    Q_OBJECT
public:
    TFesExt(Mode mode, TFsExt *list);
    void fill(const Subscriber &s);
    Subscriber subscriber() const;

protected:
    bool save() override;

private:
    TFsExt *list_;
    QLineEdit *Eext, *Ename, *Edatn, *Edatk;
};

} // namespace kvo::admin
