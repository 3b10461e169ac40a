#pragma once
// The search dialog of the tariff zones list: finds the first row, in the list's order, whose
// chosen field matches the typed value as the grid shows it, letter case ignored. It closes
// when a row is found and stays open, silent, when none is.
//
// Frozen names: TFsTarFind, Cfield, Evalue, CheckFull, Bfind, Bcancel and their captions.
#include <QDialog>

#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace kvo::admin {

class TFsTarif;
class TWCombo;

class TFsTarFind : public QDialog {
    Q_OBJECT
public:
    explicit TFsTarFind(TFsTarif *list);

    // Test hook: called with every search dialog once it is shown, from inside its modal loop.
    static std::function<void(TFsTarFind &)> testHook;

protected:
    void showEvent(QShowEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void BfindClick();

    TFsTarif *list_;
    TWCombo *Cfield;
    QLineEdit *Evalue;
    QCheckBox *CheckFull;
    QPushButton *Bfind, *Bcancel;
};

} // namespace kvo::admin
