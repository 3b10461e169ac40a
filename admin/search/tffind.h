#pragma once
// The call search window TFFind: criteria in the bottom panel become one statement on the
// active call table; the grid lists the result, a click on a column title re-sorts it, the
// popup counts it, "Подробно" shows the current call.
//
// Each window keeps its own query and the statement of its last search that opened: two search
// windows, or a search beside the tariffication window, never replace each other's list. The
// main window's "подробно" and the export reach them through CallList.
//
// Frozen names: TFFind, the captions, column titles and key hints (F2, F3, F4, Esc) users know,
// the popup item names _dial and _Stat. The object names of the controls (Panel1, Bmax, Grid1,
// Pfind, Cext, Edial, Cdial, Cco, Ecd, Edatn, Edatk, Etimn, Etimk, Edurat, Pbuttons, Bclear,
// Bfind, Bdial, Bclose, PopupMenu1) are what tests find them by.
#include <QList>
#include <QWidget>

#include "call_list.h"
#include "query.h"
#include "search_statement.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace kvo::admin {

class QueryGrid;
class TWCombo;

class TFFind : public QWidget, public CallList {
    Q_OBJECT
public:
    // A re-sort returns to the remembered call only within this many rows: reading further
    // would make a click on a title wait for the whole result.
    static constexpr int kReturnLimit = 100000;

    explicit TFFind(QWidget *parent = nullptr);
    ~TFFind() override;

    CallCriteria criteria() const;
    QString sortOrder() const { return order_; }

    // CallList: this window's own result, and the statement the export runs again.
    Query &calls() override { return calls_; }
    QStringList lastGoodStatement() const override { return lastGood_; }

    // Handlers, as the buttons, keys and menu run them.
    void BfindClick();
    void BclearClick();
    void BdialClick();
    void StatClick();
    void titleClick(int column);

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    bool fillLookups();
    // The call of that record number (and office, in a list across offices).
    void returnTo(const QString &avt, const QString &office = {});
    void closeWindow();
    bool handleKey(int key);

    Query calls_;
    QString order_ = search::kDefaultOrder;
    QStringList lastGood_;      // the statement of the last search that opened
    QStringList lastGoodCount_; // its count
    bool shown_ = false;

    QWidget *Panel1;
    QToolButton *Bmax;
    QueryGrid *Grid1;
    QMenu *PopupMenu1;
    QWidget *Pfind;
    TWCombo *Cext, *Cco;
    QLineEdit *Edial, *Ecd, *Edatn, *Edatk, *Etimn, *Etimk, *Edurat;
    QCheckBox *Cdial;
    QWidget *Pbuttons;
    QPushButton *Bclear, *Bfind, *Bdial, *Bclose;
    QList<QWidget *> enterChain_; // the controls Enter steps through, in order
};

} // namespace kvo::admin
