#pragma once
// The read-only detail of one listed call of the tariffication window: what was listed, and
// what pricing found once the call is priced.
//
// Frozen names: TFpodrob, Eco, Econtra, Edata, Etime, Edial, Edurat, Edelay, Esumma, Ezona,
// Einfo, Bclose (object names tests and documentation know). Erule, the rule that priced the
// call, is shown only for a call priced by a zone's rating rules.
#include <QDialog>

#include "pricing.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace kvo::admin {

class TFpodrob : public QDialog {
    Q_OBJECT
public:
    explicit TFpodrob(QWidget *parent = nullptr);
    // carrierName: the line's carrier; delayText: "минус N сек." or "".
    void fill(const CallRow &row, const QString &carrierName, const QString &delayText);

    // Test hook: called with the dialog from inside its modal loop.
    static std::function<void(TFpodrob &)> testHook;
    int exec() override;

protected:
    void showEvent(QShowEvent *e) override;

private:
    QLineEdit *Eco, *Econtra, *Edata, *Etime, *Edial, *Edurat, *Edelay, *Esumma, *Ezona, *Einfo;
    QLineEdit *Erule;
    QLabel *ruleLabel_;
    QPushButton *Bclose;
};

// "минус 5 сек." while free seconds are on, "" otherwise.
QString delayText(bool delayYes, int delaySec);

} // namespace kvo::admin
