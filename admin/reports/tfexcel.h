#pragma once
// The export window TFexcel: writes the active list window as Temp/BookN.html with the heads and
// trailers of Kvo_xls.so and opens it in LibreOffice Calc ("Excel") or the desktop's program for
// HTML files ("Браузер"). Shown modally from "экспорт в excel" for one export.
//
// Rows come from where the window shows them: the directories and the error journal re-run
// their query's statement on a cursor of their own, the search window its last search that
// opened, the tariffication window its list. The window's own cursor never moves.
//
// Frozen names: TFexcel, Bexcel (tag 1), Bexplorer (tag 2), Bcancel, Bar1; the caption, hints
// and notices users know.
#include <QDialog>

#include <functional>

class QProgressBar;
class QPushButton;

namespace kvo::admin {

class TFmain;

class TFexcel : public QDialog {
    Q_OBJECT
public:
    // caption: the active child window's caption; child: that window.
    TFexcel(const QString &caption, QWidget *child, QWidget *parent = nullptr);

    // Export, then open by the button's tag: 1 the spreadsheet program, 2 the browser.
    void BexcelClick(int tag);

    // Test hook: starts a program with its arguments; false when it is not installed or did not
    // start. Unset (the default), the spreadsheet program is started watched: when it ends with
    // a failure within a few seconds, the user is told what to install, as when it is missing.
    static std::function<bool(const QString &program, const QStringList &args)> launcher;
    // Test hook: acts on the window from inside its modal loop, once it is shown.
    static std::function<void(TFexcel &)> testHook;

protected:
    void showEvent(QShowEvent *e) override;

private:
    bool exportReport(QString &written);
    void openReport(int tag, const QString &path);

    QString caption_;
    QWidget *child_;
    QPushButton *Bexcel, *Bexplorer, *Bcancel;
    QProgressBar *Bar1;
};

// Makes "экспорт в excel" open TFexcel for the main window's active child window.
void installExport(TFmain &main);

} // namespace kvo::admin
