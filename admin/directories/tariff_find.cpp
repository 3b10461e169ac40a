/*
 * Builds the search dialog of the tariff zones list: a field combo whose hidden values are the
 * list query's column names, a value line and a "full match" check box, above a strip with Поиск
 * and Отмена. Поиск hands these three values to the list's findRow, which does the matching and
 * moves the list's cursor. The dialog accepts only when a row is found. Return or Enter in any of
 * its controls moves the focus on and never presses a button. The static testHook lets a test act
 * on the dialog once it is shown.
 */
#include "tariff_find.h"

#include "child_window.h"
#include "tariffs.h"
#include "tfinfo.h"
#include "twcombo.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace kvo::admin {

std::function<void(TFsTarFind &)> TFsTarFind::testHook;

TFsTarFind::TFsTarFind(TFsTarif *list) : QDialog(list), list_(list) {
    setObjectName(QStringLiteral("TFsTarFind"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Поиск"));
    setFont(uiFont());

    auto *form = new QWidget(this);
    auto *g = new QGridLayout(form);
    g->setContentsMargins(14, 14, 14, 10);
    g->setHorizontalSpacing(10);
    g->setVerticalSpacing(6);
    Cfield = new TWCombo(form);
    Cfield->setObjectName(QStringLiteral("Cfield"));
    Cfield->setEditable(false);
    // clang-format off
    const struct { const char *item, *column; } fields[] = {
        {"Оператор связи", "CNAME"},
        {"Сигнатура", "SIGN"},
        {"Зона тарификации", "ZONE"},
        {"Стоимость", "TS"},
    };
    // clang-format on
    for (const auto &f : fields)
        Cfield->addBoth(QString::fromUtf8(f.item), QString::fromLatin1(f.column));
    // Index 2 is the third entry, "Зона тарификации" (ZONE), so the dialog opens on the zone
    // field.
    Cfield->setCurrentIndex(2);
    Evalue = new QLineEdit(form);
    Evalue->setObjectName(QStringLiteral("Evalue"));
    Evalue->setMinimumWidth(220);
    CheckFull = new QCheckBox(QStringLiteral("полностью"), form);
    CheckFull->setObjectName(QStringLiteral("CheckFull"));
    CheckFull->setToolTip(QStringLiteral("Полное совпадение"));
    CheckFull->setChecked(true);
    auto label = [form](const QString &text, QWidget *buddy) {
        auto *l = new QLabel(text, form);
        l->setBuddy(buddy);
        return l;
    };
    g->addWidget(label(QStringLiteral("Поле"), Cfield), 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    g->addWidget(Cfield, 0, 1);
    g->addWidget(label(QStringLiteral("Значение"), Evalue), 1, 0,
                 Qt::AlignRight | Qt::AlignVCenter);
    g->addWidget(Evalue, 1, 1);
    g->addWidget(CheckFull, 2, 1);

    QWidget *strip = makeButtonStrip(this);
    Bfind = makeStripButton(strip, QStringLiteral("Поиск"), QStringLiteral("Bfind"));
    Bcancel = makeStripButton(strip, QStringLiteral("Отмена"), QStringLiteral("Bcancel"));
    auto *sl = new QHBoxLayout(strip);
    sl->setContentsMargins(10, 7, 10, 7);
    sl->addStretch();
    sl->addWidget(Bfind);
    sl->addWidget(Bcancel);

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(form);
    v->addWidget(strip);
    v->setSizeConstraint(QLayout::SetFixedSize);

    // Each control and both buttons get this dialog as event filter, so Return and Enter are
    // caught before the control or a default button acts on them.
    for (QWidget *w : {static_cast<QWidget *>(Cfield), static_cast<QWidget *>(Evalue),
                       static_cast<QWidget *>(CheckFull), static_cast<QWidget *>(Bfind),
                       static_cast<QWidget *>(Bcancel)})
        w->installEventFilter(this);
    setTabOrder(Cfield, Evalue);
    setTabOrder(Evalue, CheckFull);
    setTabOrder(CheckFull, Bfind);
    setTabOrder(Bfind, Bcancel);
    connect(Bfind, &QPushButton::clicked, this, &TFsTarFind::BfindClick);
    connect(Bcancel, &QPushButton::clicked, this, &QDialog::reject);
    Evalue->setFocus();
}

void TFsTarFind::showEvent(QShowEvent *e) {
    QDialog::showEvent(e);
    // Centres on the screen's free area, for example an area centred at (960,520) and a 300x150
    // dialog whose rect centre is (149,74) give a move to (811,446).
    if (const QScreen *s = screen())
        move(s->availableGeometry().center() - rect().center());
    if (testHook)
        QTimer::singleShot(0, this, [this] {
            if (testHook)
                testHook(*this);
        });
}

bool TFsTarFind::eventFilter(QObject *o, QEvent *e) {
    if (e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            focusNextChild(); // moves on; "Поиск" is pressed, not entered
            return true;
        }
    }
    // Every other event, and every key but these two, takes the normal path.
    return QDialog::eventFilter(o, e);
}

void TFsTarFind::BfindClick() {
    // A true result means the list's cursor already stands on the hit, so the dialog closes; on
    // false it stays open and shows no message.
    if (list_->findRow(Cfield->selectedHidden(), Evalue->text(), CheckFull->isChecked()))
        accept();
}

} // namespace kvo::admin
