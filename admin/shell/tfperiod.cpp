/*
 * A dialog for choosing a date range, which it leaves in program().periodBegin and periodEnd as
 * dayText strings. Each showing first clears both fields, so after Cancel they stay empty, and
 * then pre-fills the boxes with the current month. An event filter on the date boxes turns Enter
 * into a move to the next control, so the autoDefault buttons respond to Enter only when they hold
 * the focus. BselectClick stores the dates only when both boxes hold valid dates in order.
 */
#include "tfperiod.h"

#include "child_window.h"
#include "program_state.h"
#include "routines.h"
#include "tfinfo.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kvo::admin {

TFperiod::TFperiod(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TFperiod"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Выбор периода"));
    setFont(uiFont());
    setFixedSize(463, 222); // a 471 x 256 window less its frame

    auto dateEdit = [this](const char *name) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        // The mask demands a digit in every position: two, two and four digits separated by dots.
        e->setInputMask(QStringLiteral("99.99.9999"));
        e->setFixedWidth(150);
        e->setAlignment(Qt::AlignCenter);
        QFont f = uiFont(16);
        e->setFont(f);
        // Filtering each date box lets eventFilter see its key presses before the line edit
        // handles them.
        e->installEventFilter(this);
        return e;
    };
    Sdate1 = dateEdit("Sdate1");
    Sdate2 = dateEdit("Sdate2");

    auto column = [this](const char *label, QLineEdit *edit) {
        auto *c = new QVBoxLayout;
        c->addWidget(new QLabel(QString::fromUtf8(label), this));
        c->addWidget(edit);
        return c;
    };
    auto *dates = new QHBoxLayout;
    dates->addStretch();
    dates->addLayout(column("Начальная дата", Sdate1));
    auto *dash = new QLabel(QStringLiteral("—"), this);
    dash->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    // The dash is 22 pixels taller than a date box and aligned to the bottom, so it lines up with
    // the boxes rather than with the labels above them.
    dash->setFixedHeight(Sdate1->sizeHint().height() + 22);
    dates->addSpacing(10);
    dates->addWidget(dash, 0, Qt::AlignBottom);
    dates->addSpacing(10);
    dates->addLayout(column("Конечная дата", Sdate2));
    dates->addStretch();

    QWidget *strip = makeButtonStrip(this);
    strip->setFixedHeight(44); // this dialog's strip is 3 pixels taller
    Bselect = makeStripButton(strip, QStringLiteral("Выбрать"), QStringLiteral("Bselect"));
    Bcancel = makeStripButton(strip, QStringLiteral("Отмена"), QStringLiteral("Bcancel"));
    auto *sl = new QHBoxLayout(strip);
    sl->setContentsMargins(10, 8, 10, 8);
    sl->addStretch();
    for (QPushButton *b : {Bselect, Bcancel}) {
        // Enter on a focused button presses it; Enter in a date box only moves on (filter).
        b->setAutoDefault(true);
        sl->addWidget(b);
    }

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addStretch();
    v->addLayout(dates);
    v->addStretch();
    v->addWidget(strip);

    connect(Bselect, &QPushButton::clicked, this, &TFperiod::BselectClick);
    connect(Bcancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFperiod::showEvent(QShowEvent *e) {
    QDialog::showEvent(e);
    // Clearing before anything else means closing or cancelling the dialog leaves no period
    // behind.
    program().periodBegin.clear();
    program().periodEnd.clear();
    const QDate t = today();
    const QDate first(t.year(), t.month(), 1);
    Sdate1->setText(dayText(first));
    // The end is the first day of the next month minus one day, e.g. in February this gives the
    // 29th in a leap year and the 28th otherwise.
    Sdate2->setText(dayText(first.addMonths(1).addDays(-1)));
}

// Returning true consumes Enter, so neither the line edit nor a default button sees it; every
// other event goes on to QDialog.
bool TFperiod::eventFilter(QObject *o, QEvent *e) {
    if (e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            focusNextChild();
            return true;
        }
    }
    return QDialog::eventFilter(o, e);
}

void TFperiod::BselectClick() {
    QDate dates[2];
    QLineEdit *edits[2] = {Sdate1, Sdate2};
    for (int i = 0; i < 2; ++i) {
        // displayText includes the mask's blank placeholders, which text() leaves out.
        const QString text = edits[i]->displayText();
        // An unfinished box only gets the focus back with no message; only a complete entry that
        // readDate rejects shows an error.
        if (!dateMaskFilled(text)) {
            edits[i]->setFocus();
            return;
        }
        if (!readDate(text, dates[i])) {
            showAppError(QStringLiteral("'%1' не является правильной датой").arg(text.trimmed()));
            edits[i]->setFocus();
            return;
        }
    }
    // Equal dates pass, so a one-day period is allowed; only an end before the start is refused,
    // with focus sent back to the start box.
    if (dates[1] < dates[0]) {
        showInfo(QStringLiteral("Внимание"),
                 QStringLiteral("Конечная дата не может быть ранее начальной!"), InfoModalNotice);
        Sdate1->setFocus();
        return;
    }
    // Stored through dayText, the same format the boxes were filled with.
    program().periodBegin = dayText(dates[0]);
    program().periodEnd = dayText(dates[1]);
    accept();
}

} // namespace kvo::admin
