#pragma once
// External lines (table CO): the list window TFsCO, the edit window TFesCO and the statements
// they run. A line code is text of up to five digits, as wide as the call tables store it, so
// "01" and "1" are two lines; it is written as a quoted literal everywhere.
//
// Frozen names: TFsCO, TFesCO, Eco, Ename, Ccntr (the exchange's line names and the windows
// that other programs and the documentation refer to).
#include "directory_edit.h"
#include "directory_list.h"

#include <QStringList>

class QLineEdit;

namespace kvo::admin {

class TWCombo;

struct ExternalLine {
    QString co;   // the line code as the exchange prints it
    QString name; // the line's telephone number
    QString cntr; // the carrier's number
};

namespace lines {
QStringList listStatement();
QString uniqueStatement(const QString &co);
QStringList carrierChoiceStatement();
QStringList insertStatement(const ExternalLine &l);
QStringList updateStatement(const ExternalLine &l);
QStringList deleteStatement(const QString &co);
} // namespace lines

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
