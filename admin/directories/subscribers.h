#pragma once
// Internal subscribers (table EXT): the list window TFsExt, the edit window TFesExt and the
// statements they run. The extension number is a whole number >= 0, written unquoted; a
// number already listed is refused before the insert, so that a subscriber is never listed
// twice (calls would then show twice in search and statistics).
//
// Frozen names: TFsExt, TFesExt, Eext, Ename, Edatn, Edatk.
#include "directory_edit.h"
#include "directory_list.h"

#include <QStringList>

class QLineEdit;

namespace kvo::admin {

struct Subscriber {
    QString ext;  // the extension number as typed, trimmed
    QString name; // department or service
};

namespace subscribers {
QStringList listStatement();
QString uniqueStatement(const QString &ext);
QStringList insertStatement(const Subscriber &s);
QStringList updateStatement(const Subscriber &s);
QStringList deleteStatement(const QString &ext);
} // namespace subscribers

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
