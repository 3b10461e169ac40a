#pragma once
// Tariff zones (table TARIF): the list window TFsTarif, the edit window TFesTarif and the
// statements they run. Each carrier has one system row (signature "00000", "Местные
// соединения", SYS 1) that lives and dies with the carrier: it can be given a price here, but
// no other zone name, and no delete here can take it — every delete and change of one row
// names the row's SYS as well as its signature and carrier.
//
// Prices are kvo::Money: shown with up to four decimals, trailing zeros dropped, the regional
// separator and no grouping; written as a plain number literal.
//
// Frozen names: TFsTarif, TFesTarif, P2, Bmenu, Dialog1, Ccntr, Esign, Ezone, Ets; the captions
// of the menu items and the texts of the notices and questions.
#include "directory_edit.h"
#include "directory_list.h"

#include <QStringList>

#include <functional>
#include <optional>

// Core (no Qt)
#include "money.h"

class QAction;
class QFileDialog;
class QLineEdit;
class QLocale;
class QToolButton;

namespace kvo::admin {

class TWCombo;

struct TariffZone {
    QString sign;
    QString cntr; // the carrier's number
    QString zone;
    std::optional<Money> ts; // none for a NULL price
    QString sys = QStringLiteral("0");
};

namespace tariffs {
// The order of the list for a click on column 0..3 of the grid; the initial order for any
// other column.
QString sortOrder(int column);
QString initialOrder();
QStringList listStatement(const QString &order);
QStringList carrierChoiceStatement();
QString uniqueStatement(const QString &sign, const QString &cntr);
// z.ts must hold a price.
QStringList insertStatement(const TariffZone &z);
// Names the row's own SYS: a change of an ordinary row never reaches the system row.
QStringList updateStatement(const TariffZone &z);
// Ordinary rows only (SYS=0).
QStringList deleteStatement(const TariffZone &z);
QStringList deleteAllStatement();

// "12345.6789", "1.5", "0": the literal a statement carries.
QString amountLiteral(Money m);
// "12345,6789", "1,5", "0" in ru_RU.
QString priceText(Money m, const QLocale &locale);
QString priceText(Money m);
// A field's value as the grid shows it, from the engine's text ("" for NULL; a price the
// engine gives in a form not understood is shown as it comes).
QString shownValue(const QString &field, const QString &engineText);
// The price typed in the edit window: a number of zero or more with at most four decimals,
// either separator, that the column keeps exactly (Money::storesExactly); nothing for anything
// else.
std::optional<Money> readPrice(const QString &text);
// Turns the letters that share a key with "," on a Russian keyboard into ","; nothing when
// the text holds anything but digits and separators.
std::optional<QString> priceKeys(const QString &text);
// The search's comparison: letter case ignored (Cyrillic included), the whole value or its
// beginning.
bool matches(const QString &shown, const QString &value, bool full);
} // namespace tariffs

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

    QString order_;
    QToolButton *Bmenu;
    QFileDialog *Dialog1;
    QAction *PdelAll, *Pfind, *Pexcel, *Pimport, *Pexport;
};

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

    TFsTarif *list_;
    QString sys_ = QStringLiteral("0");
    TWCombo *Ccntr;
    QLineEdit *Esign, *Ezone, *Ets;
};

} // namespace kvo::admin
