#pragma once
// The statistics window TFstat: one bar chart at a time over the active call table, chosen
// from the menus "Количество" and "Продолжительность"; "Вид" toggles the legend and the 3D
// view, prints and closes. The statements and bars come from stat::build (stat_statement.h);
// the window asks for the period, shows progress and failures, and draws.
//
// Frozen names: TFstat; the object names Chart1, Lcaption, Popup1 (view), Popup2 (count),
// Popup3 (duration), Bmax, the view items _legend, _3d, _print, N25 (close), and the chart
// items chart<tag> (their tag also in QAction::data()); captions and notices users know. The
// menus "Стоимость" (Popup4, Bmoney: stored costs) and "По отделам" (Popup5, Bdepartment) are
// this system's own.
#include <QWidget>

#include <functional>

class QLabel;
class QMenu;
class QPrintDialog;
class QToolButton;

namespace kvo::admin {

class BarChart;

class TFstat : public QWidget {
    Q_OBJECT
public:
    explicit TFstat(QWidget *parent = nullptr);

    // Handlers, as the menus run them.
    void N2Click(int tag);
    void legendClick();
    void threeDClick();
    void printClick();
    void N25Click();
    void Popup1Popup();

    // Test hook: stands for the person at the print dialog, called from inside its modal loop.
    // While it is set the dialog is shown even when there is a default printer, so no test
    // ever prints on paper.
    static std::function<void(QPrintDialog &)> printDialogHook;

protected:
    void showEvent(QShowEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    bool choosePeriod();
    void BmaxClick();

    bool shown_ = false;
    QWidget *Ptop;
    QToolButton *Bview, *Bcount, *Bduration, *Bmoney, *Bdepartment, *Bmax;
    QMenu *Popup1, *Popup2, *Popup3, *Popup4, *Popup5;
    QAction *legendItem_, *threeDItem_;
    QLabel *Lcaption;
    BarChart *Chart1;
};

} // namespace kvo::admin
