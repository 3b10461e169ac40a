#pragma once
// The tariffication window: lists one subscriber's calls of the active table (within the period
// in force), then prices them in list order a slice at a time while the window stays usable,
// and shows the number of calls and the running total.
//
// Rules of a run: the list comes from a query of the window's own, never the search window's;
// a run in progress is abandoned by a new one, but Run is ignored while a run fills its list;
// the first failing look-up stops the run with one report and no totals; only reads happen.
// Only Bstore writes: after a finished run it stores each listed call's cost and zone in its
// row of the call table (not in read-only mode).
//
// Frozen names: TFanaliz, P2, Pperiod, BDateBetween, Bar1, Bmax, LView1, Popup1, P22, Pkolvo,
// Pitogo, P1, Cext, Banaliz, Bclose, Tim1, and the notices' texts. Bstore is this system's own.
#include <QWidget>

#include <memory>

#include "pricing.h"
#include "query.h"
#include "query_lookups.h"

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTableView;
class QTimer;
class QToolButton;

namespace kvo::admin {

class CallListModel;
class TWCombo;

class TFanaliz : public QWidget {
    Q_OBJECT
public:
    explicit TFanaliz(QWidget *parent = nullptr);
    ~TFanaliz() override;

    const CallListModel &list() const { return *model_; }
    // The subscriber (as its box showed it) and the period of the run that filled the list: an
    // export heads the list with them, whatever the boxes show since.
    const QString &runSubscriber() const { return runSubscriber_; }
    const QString &runPeriod() const { return runPeriod_; }
    bool pricing() const;

    // About this long of pricing per timer tick, then the window gets its events.
    static constexpr int kSliceMs = 10;

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void BanalizClick();
    void BDateBetweenClick();
    void BstoreClick();
    void Tim1Timer();
    void LView1DblClick();
    void closeWindow();
    void exportList();
    void showPeriod();
    void fillSubscribers();
    void finish();
    void stopRun();

    QWidget *P2, *P22, *P1;
    QLabel *Pperiod, *Pkolvo, *Pitogo;
    QToolButton *BDateBetween, *Bmax;
    QProgressBar *Bar1;
    QTableView *LView1;
    CallListModel *model_;
    TWCombo *Cext;
    QPushButton *Banaliz, *Bclose, *Bstore;
    QMenu *Popup1;
    QTimer *Tim1;

    Query calls_;
    QueryLookups lookups_;
    std::vector<QString> avts_; // the listed calls' record numbers, in list order
    QString runTable_;          // the call table the list came from
    RatingBook book_;           // read at the start of each run
    Tariffication run_;
    int next_ = 0; // 1-based number of the next call to price (the timer's tag)
    bool filling_ = false;
    QString runSubscriber_, runPeriod_;
    bool shown_ = false;
};

} // namespace kvo::admin
