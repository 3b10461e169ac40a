#pragma once
// The period dialog: leaves the chosen dates in program().periodBegin / periodEnd.
// Frozen names: Sdate1, Sdate2, Bselect, Bcancel (object names of the controls).
#include <QDialog>

class QLineEdit;
class QPushButton;

namespace kvo::admin {

class TFperiod : public QDialog {
    Q_OBJECT
public:
    explicit TFperiod(QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void BselectClick();

    QLineEdit *Sdate1, *Sdate2;
    QPushButton *Bselect, *Bcancel;
};

} // namespace kvo::admin
