#pragma once
// The holidays dialog of the tariff zones list: the days priced as Sundays (table HOLIDAY), in
// date order; a day is added or removed at once.
//
// Names: TFsHoliday, Lholidays, Edday, Badd, Bremove, Bclose.
#include <QDialog>

#include <functional>

class QDateEdit;
class QListWidget;
class QPushButton;

namespace kvo::admin {

class TFsHoliday : public QDialog {
    Q_OBJECT
public:
    explicit TFsHoliday(QWidget *parent);

    // Test hook: called with every holidays dialog once it is shown, from inside its modal loop.
    static std::function<void(TFsHoliday &)> testHook;

protected:
    void showEvent(QShowEvent *e) override;

private:
    void reload();
    void BaddClick();
    void BremoveClick();

    QListWidget *Lholidays;
    QDateEdit *Edday;
    QPushButton *Badd, *Bremove, *Bclose;
};

} // namespace kvo::admin
