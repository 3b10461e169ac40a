#pragma once
// "Оповещения": the alerts the call-watch rules raised (table ALERTS), newest first, with
// filters by rule, level and period, the detail of the selected alert's call, and
// "просмотрено" marking. It reads and writes ALERTS only, on the program's connection, with the
// statements of alerts/alert_list.h; it uses none of the shared queries.
#include <QWidget>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableWidget;
class QToolButton;

namespace kvo::admin {

class TFalerts : public QWidget {
    Q_OBJECT
public:
    explicit TFalerts(QWidget *parent = nullptr);

    QWidget *Ptitle, *P1;
    QToolButton *Bmax;
    QComboBox *Crule, *Clevel;
    QCheckBox *Cperiod;
    QDateEdit *Dfrom, *Dto;
    QTableWidget *Grid1;
    QLabel *Ldetail;
    QPushButton *Brefresh, *Bseen, *BseenAll, *Bclose;

    // Reads the alerts the filters select; keeps the rule list up to date.
    void refresh();
    // "просмотрено": the selected alert, or every listed one.
    void markSeen();
    void markAllSeen();

private:
    void showDetail();
    std::string filterLevel() const;
    // Runs one statement; a failure is reported as every window reports it. False then.
    bool run(const std::string &sql);
    std::vector<std::vector<std::string>> rows_;
};

} // namespace kvo::admin
