/*
 * Builds the read-only detail dialog for one listed call: a column of labelled, non-editable line
 * edits that fill copies a CallRow into, with cost, zone, information and rule shown only for a
 * priced row. The dialog deletes itself once closed and centres itself when the program shows it.
 * Its exec runs the static test hook from inside the modal loop and then rejects, so a test never
 * blocks on the dialog. delayText formats the free-seconds text that callers pass to fill.
 */
#include "tfpodrob.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "centred.h"
#include "child_window.h"
#include "tfinfo.h"

namespace kvo::admin {

std::function<void(TFpodrob &)> TFpodrob::testHook;

// Off gives an empty text; on, the seconds are clamped to 0..kMaxDelaySec, so -3 shows as "минус 0
// сек.".
QString delayText(bool delayYes, int delaySec) {
    if (!delayYes)
        return {};
    return QStringLiteral("минус ") + QString::number(std::clamp(delaySec, 0, kMaxDelaySec)) +
           QStringLiteral(" сек.");
}

TFpodrob::TFpodrob(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TFpodrob"));
    // The dialog frees itself once closed, so a caller that creates it with new and runs it need
    // not delete it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Подробно"));
    setFont(uiFont());

    // A width of 0 leaves the width to the layout and a null hint gives no tooltip; ClickFocus
    // keeps Tab from stepping through the read-only fields.
    auto edit = [this](const char *name, int width = 0, const char *hint = nullptr) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setReadOnly(true);
        e->setFocusPolicy(Qt::ClickFocus);
        if (width)
            e->setFixedWidth(width);
        if (hint)
            e->setToolTip(QString::fromUtf8(hint));
        return e;
    };
    Eco = edit("Eco", 70);
    Econtra = edit("Econtra", 0, "Оператор связи");
    Edata = edit("Edata", 90);
    Etime = edit("Etime", 70);
    Edial = edit("Edial");
    Edurat = edit("Edurat", 90);
    Edelay = edit("Edelay", 0, "Не тарифицируется");
    Esumma = edit("Esumma", 120);
    Ezona = edit("Ezona");
    Einfo = edit("Einfo");
    Erule = edit("Erule");

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    int row = 0;
    // Each call fills the next grid row: the label in column 0 and one or two fields in column 1,
    // then advances row.
    auto line = [&](const char *label, QWidget *a, QWidget *b = nullptr) {
        grid->addWidget(new QLabel(QString::fromUtf8(label), this), row, 0);
        if (!b) {
            grid->addWidget(a, row++, 1);
            return;
        }
        auto *h = new QHBoxLayout;
        h->setSpacing(6);
        h->addWidget(a);
        // setFixedWidth sets minimum and maximum alike, so a field made with a width counts as
        // fixed; it then keeps its size and a stretch takes the spare room, while an unfixed
        // second field takes the spare room itself.
        const bool fixed = b->minimumWidth() == b->maximumWidth();
        h->addWidget(b, fixed ? 0 : 1);
        if (fixed)
            h->addStretch(1);
        grid->addLayout(h, row++, 1);
    };
    line("CO", Eco, Econtra);
    line("Дата", Edata, Etime);
    line("Звонок по номеру", Edial);
    line("Продолжительность", Edurat, Edelay);
    line("Стоимость", Esumma);
    line("Зона тарификации", Ezona);
    line("Информация из справочников", Einfo);
    // Kept as a member so fill can hide the label together with Erule.
    ruleLabel_ = new QLabel(QStringLiteral("Правило тарифа"), this);
    grid->addWidget(ruleLabel_, row, 0);
    grid->addWidget(Erule, row++, 1);
    // Row 4 is the "Стоимость" row, given the order of the line calls above; adding or moving a
    // row before it changes which cell this aligns.
    grid->itemAtPosition(4, 1)->setAlignment(Qt::AlignLeft);

    Bclose = makeStripButton(this, QStringLiteral("Закрыть"), QStringLiteral("Bclose"));
    Bclose->setDefault(true); // Enter closes; Esc rejects, which closes too
    connect(Bclose, &QPushButton::clicked, this, &QDialog::reject);

    auto *v = new QVBoxLayout(this);
    v->addLayout(grid);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(Bclose);
    v->addLayout(bottom);
    setFixedWidth(520);
}

// An unpriced row clears cost, zone, information and rule, so a dialog filled again for another
// row shows nothing left from the previous one.
void TFpodrob::fill(const CallRow &row, const QString &carrierName, const QString &delay) {
    Eco->setText(row.co);
    Econtra->setText(carrierName);
    Edata->setText(row.date);
    Etime->setText(row.time);
    Edial->setText(row.dial);
    Edurat->setText(row.duration);
    Edelay->setText(delay);
    Esumma->setText(row.priced ? row.cost : QString());
    Ezona->setText(row.priced ? row.zone : QString());
    Einfo->setText(row.priced ? row.info : QString());
    const QString rule = row.priced ? ruleText(row) : QString();
    Erule->setText(rule);
    Erule->setVisible(!rule.isEmpty());
    ruleLabel_->setVisible(!rule.isEmpty());
    // setText leaves the cursor at the end; moving it to 0 makes long texts show their start.
    for (QLineEdit *e : {Econtra, Edial, Edelay, Ezona, Einfo, Erule})
        e->setCursorPosition(0);
}

void TFpodrob::showEvent(QShowEvent *e) {
    QDialog::showEvent(e);
    // Spontaneous shows come from the window system, such as a restore after minimising, so only
    // the program's own show recentres the dialog.
    if (!e->spontaneous())
        centreOnScreen(*this);
}

int TFpodrob::exec() {
    if (testHook) {
        QPointer<TFpodrob> self(this);
        // The zero-delay timer fires once the modal loop below is running; QPointer turns null if
        // the hook closes and so deletes the dialog, and the final reject ends the loop.
        QTimer::singleShot(0, this, [self] {
            if (self && testHook)
                testHook(*self);
            if (self)
                self->reject();
        });
    }
    // With the focus on the default button, Enter closes the dialog at once.
    Bclose->setFocus();
    return QDialog::exec();
}

} // namespace kvo::admin
