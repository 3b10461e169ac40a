#pragma once
// External lines (table CO): the list window TFsCO and the edit window TFesCO. The statements
// and rules live in line_rules.h.
//
// Frozen names: TFsCO, TFesCO, Eco, Ename, Ccntr (the exchange's line names and the windows
// that other programs and the documentation refer to).
#include "directory_edit.h"
#include "directory_list.h"
#include "line_rules.h"

class QLineEdit;

namespace kvo::admin {

class TWCombo;

class TFsCO : public DirectoryList {
    Q_OBJECT
public:
    explicit TFsCO(QWidget *parent = nullptr);

protected:
    QStringList listStatement() const override;
    void addRecord() override;
    void editRecord() override;
    void deleteRecord() override;
};

class TFesCO : public DirectoryEdit {
    Q_OBJECT
public:
    TFesCO(Mode mode, TFsCO *list);
    // Fills the fields and the carrier choice; the carrier of l is preselected when listed.
    void fill(const ExternalLine &l);
    // The values typed, trimmed; cntr empty while no carrier is chosen.
    ExternalLine line() const;

protected:
    bool save() override;

private:
    TFsCO *list_;
    QLineEdit *Eco, *Ename;
    TWCombo *Ccntr;
};

} // namespace kvo::admin
