#pragma once
// The city directory (table PHONE, never changed by the program): the search window TFgorod.
// Criteria typed into the panel become one statement on QuS; clicking a column title sorts by
// it. The sort key lives as long as the program's data module, and so do the preset items of
// the drop-down lists, read once from PHONE.
//
// QuS is shared: this window closes it when shown and when closed, and the main window closes
// the other child windows before opening it.
//
// Frozen names: TFgorod, the captions, column titles and key hints (F2, F3, Esc) users know.
// The object names of the controls (Panel1, Bmax, Grid1, Pfind, Ephone, CHphone, CBoffice,
// CHoffice, Efio, CHfio, CBnp, CBul, Edom, Ekv, Pbuttons, Bclear, Bsearch, Bclose) are what
// tests find them by.
#include <QList>
#include <QWidget>

#include "city_search.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace kvo::admin {

class QueryGrid;

class TFgorod : public QWidget {
    Q_OBJECT
public:
    explicit TFgorod(QWidget *parent = nullptr);

    CityCriteria criteria() const;
    // The sort state of this program run.
    static CitySort &sortState();

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void BclearClick();
    void BsearchClick();
    void closeWindow();
    void titleClick(int column);
    void fillPresets();
    void placeButtons();
    bool handleKey(int key);

    QWidget *Panel1;
    QToolButton *Bmax;
    QueryGrid *Grid1;
    QWidget *Pfind;
    QLineEdit *Ephone, *Efio, *Edom, *Ekv;
    QCheckBox *CHphone, *CHoffice, *CHfio;
    QComboBox *CBoffice, *CBnp, *CBul;
    QWidget *Pbuttons;
    QPushButton *Bclear, *Bsearch, *Bclose;
    QLabel *Lclear, *Lsearch, *Lclose;
    QList<QWidget *> enterChain_; // the controls Enter steps through, in order
    bool shown_ = false;
};

} // namespace kvo::admin
