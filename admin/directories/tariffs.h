#pragma once
// Tariff zones (table TARIF): the list window TFsTarif and the edit window TFesTarif. The
// statements and rules (the carrier's system row, prices as kvo::Money) live in tariff_rules.h.
//
// Frozen names: TFsTarif, TFesTarif, P2, Bmenu, Dialog1, Ccntr, Esign, Ezone, Ets; the captions
// of the menu items and the texts of the notices and questions.
#include "directory_edit.h"
#include "directory_list.h"
#include "tariff_rules.h"
#include "zone_rules.h"

#include <functional>

class QAction;
class QDateEdit;
class QGroupBox;
class QFileDialog;
class QLineEdit;
class QSpinBox;
class QTableWidget;
class QToolButton;

namespace kvo::admin {

class TWCombo;

class TFsTarif : public DirectoryList {
    Q_OBJECT
public:
    explicit TFsTarif(QWidget *parent = nullptr);

    // The search dialog "Поиск" (F3).
    void find();
    // The first row, in the list's order, whose field shown as the grid shows it matches;
    // the cursor goes there. False, cursor unmoved, when none does.
    bool findRow(const QString &field, const QString &value, bool full);
    // Sorts by a column as a click on its title does.
    void sortBy(int column);

    // Hand-over points to the tariff exchange windows, filled by whoever builds them: the
    // import window, and the export window for the file chosen in Dialog1. Unset: nothing
    // opens.
    static std::function<void(QWidget *parent)> importHandler;
    static std::function<void(QWidget *parent, const QString &file)> exportHandler;

    // Test hook: answers Dialog1 in place of a person; gets the dialog ready to run and
    // returns the file chosen ("" for a cancel).
    static std::function<QString(QFileDialog &)> saveDialogHook;

protected:
    QStringList listStatement() const override;
    void addRecord() override;
    void editRecord() override;
    void deleteRecord() override;
    bool extraKey(int key) override;
    void popupCheck() override;

private:
    void deleteAll();
    void importData();
    void exportData();
    void holidays();

    QString order_;
    QToolButton *Bmenu;
    QFileDialog *Dialog1;
    QAction *PdelAll, *Pfind, *Pexcel, *Pimport, *Pexport, *Pholiday;
};

// Frozen names beyond the directory's: Ghistory ("Новая цена действует с", checkable, change
// mode only) and its date Edfrom; Grules ("Правила тарификации", checkable: checked when the
// price in force today has rules) with Eblk1, Eblkn (blocks in seconds), Efee, Eminc, the
// time-of-day prices Tperiods (days, from, to, price per minute) and Bperadd, Bperdel. The rules
// go to the price in force today, or with Ghistory to the new price.
class TFesTarif : public DirectoryEdit {
    Q_OBJECT
public:
    TFesTarif(Mode mode, TFsTarif *list);
    // Fills the fields and the carrier choice, preselecting z.cntr (none when empty).
    void fill(const TariffZone &z);
    // What the fields hold; ts is none when the price is not one.
    TariffZone zone() const;

protected:
    bool save() override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void fillCarriers(const QString &preselect);

    void buildRules();
    void showRules(const std::optional<zone_rules::Rules> &rules);
    // The group's rules; none when unchecked. False (the field focused, told) when a field
    // is not what it holds.
    bool readRules(std::optional<zone_rules::Rules> &rules);
    void addPeriodRow(const QString &days, const QString &from, const QString &to,
                      const QString &price);
    // The rating rules' part of a save: a new price from a date and the group's rules; false
    // when it failed (reported).
    bool saveRules(const TariffZone &z, const std::optional<zone_rules::Rules> &rules);

    TFsTarif *list_;
    QString sys_ = QStringLiteral("0");
    std::optional<Money> storedTs_; // the price the window opened with
    TWCombo *Ccntr;
    QLineEdit *Esign, *Ezone, *Ets;
    // Change mode only, unchecked: a plain change of the price, as always.
    QGroupBox *Ghistory = nullptr;
    QDateEdit *Edfrom = nullptr;
    QGroupBox *Grules = nullptr;
    QSpinBox *Eblk1 = nullptr, *Eblkn = nullptr;
    QLineEdit *Efee = nullptr, *Eminc = nullptr;
    QTableWidget *Tperiods = nullptr;
};

} // namespace kvo::admin
