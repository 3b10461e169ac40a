#pragma once
// The tariff exchange windows opened from the tariff zones list: TFexport writes one carrier's
// ordinary zones to the file chosen in the list's save dialog, TFimport adds a file's zones to
// one carrier and can run several imports in a row. The file format and the statements live in
// tariff_files.h; these windows only collect the carrier and the file and show the outcome.
//
// Frozen names: TFexport, TFimport, Ccntr, Pinfo, Efile, Bselect, LView1, Bar1, Bexport,
// Bimport, Bclose; the titles, captions and notices users know.
#include <QDialog>

#include <functional>

class QFileDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace kvo::admin {

class TWCombo;

class TFexport : public QDialog {
    Q_OBJECT
public:
    TFexport(const QString &file, QWidget *parent = nullptr);

    void CcntrChange();
    void BexportClick();

protected:
    void showEvent(QShowEvent *e) override;

private:
    TWCombo *Ccntr;
    QLabel *Pinfo;
    QLineEdit *Efile;
    QProgressBar *Bar1;
    QPushButton *Bexport, *Bclose;
    bool filled_ = false;
};

class TFimport : public QDialog {
    Q_OBJECT
public:
    explicit TFimport(QWidget *parent = nullptr);

    void BselectClick();
    void BimportClick();
    // Rebuilds the preview from the file named in Efile (when it exists).
    void EfileChange();

    // Test hook: answers the open dialog in place of a person; returns the file chosen ("" for
    // a cancel).
    static std::function<QString(QFileDialog &)> openDialogHook;

protected:
    void showEvent(QShowEvent *e) override;

private:
    TWCombo *Ccntr;
    QLineEdit *Efile;
    QPushButton *Bselect;
    QTableWidget *LView1;
    QProgressBar *Bar1;
    QPushButton *Bimport, *Bclose;
    QFileDialog *OpenDialog1;
    bool filled_ = false;
};

// Hands the two windows to the tariff zones list.
void installTariffExchange();

} // namespace kvo::admin
