#pragma once
// Call tables: lists Base/DIAL*.DAT, creates and deletes call tables, chooses the active one.
// Frozen names: the object names of the controls (LView1, Bcreate, Bdelete, Brefresh, Bselect,
// Bcancel) are the ones the documentation and tests use.
#include <QDialog>

class QPushButton;
class QTreeWidget;

namespace kvo::admin {

class TFSelectTable : public QDialog {
    Q_OBJECT
public:
    explicit TFSelectTable(QWidget *parent = nullptr);

    // The table named in the selected row, empty when none is selected.
    QString selectedTable() const;

protected:
    void showEvent(QShowEvent *e) override;

private:
    void BrefreshClick();
    void BcreateClick();
    void BdeleteClick();
    void BselectClick();

    QTreeWidget *LView1;
    QPushButton *Bcreate, *Bdelete, *Brefresh, *Bselect, *Bcancel;
};

} // namespace kvo::admin
