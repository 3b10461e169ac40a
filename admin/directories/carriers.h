#pragma once
// Carriers (table CONTRA): the list window TFsCNTR, the edit window TFesCNTR and the
// statements they run. A carrier is written together with its local-calls tariff row and
// deleted together with its tariff rows, in one transaction each.
//
// Frozen names: TFsCNTR, TFesCNTR, Ecntr, Ename, Elongname, Eadres, Ephone; the texts of the
// notices.
#include "directory_edit.h"
#include "directory_list.h"

#include <QStringList>

class QLineEdit;

namespace kvo::admin {

struct Carrier {
    QString cntr; // "N", assigned as the highest number plus one
    QString name;
    QString longName;
    QString address;
    QString phone;
};

namespace carriers {
QStringList listStatement();
QString maxNumberStatement();
QStringList insertStatement(const Carrier &c);
QStringList updateStatement(const Carrier &c);
// The carrier's local-calls row of the tariff zones, written with it.
QStringList systemTariffStatement(const QString &cntr);
QString lineReferencesStatement(const QString &cntr);
QString zoneReferencesStatement(const QString &cntr);
QStringList deleteTariffsStatement(const QString &cntr);
QStringList deleteStatement(const QString &cntr);
} // namespace carriers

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
