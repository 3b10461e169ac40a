/*
 * Builds a fixed-width, read-only dialog of labelled fields for one call. The caller fills the
 * fields through fill, sets Einfo itself, and then shows the dialog. On a show the program asks
 * for, the dialog centres itself on the screen. The whole field panel is disabled, so Bclose is
 * the only control that takes input.
 */
#include "tfedial.h"

#include "centred.h"
#include "tfinfo.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace kvo::admin {

TFeDial::TFeDial(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TFeDial"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Подробно"));
    setFont(uiFont());

    auto *panel = new QFrame(this);
    panel->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    panel->setEnabled(false); // display only
    auto *grid = new QGridLayout(panel);
    grid->setHorizontalSpacing(8);
    // Every field is read-only and is given its member's name as object name. A width of 0 leaves
    // its width to the grid layout.
    auto edit = [panel](const char *name, int width = 0) {
        auto *e = new QLineEdit(panel);
        e->setObjectName(QString::fromLatin1(name));
        e->setReadOnly(true);
        if (width)
            e->setFixedWidth(width);
        return e;
    };
    Edat_ring = edit("Edat_ring", 90);
    Etim_ring = edit("Etim_ring", 70);
    Eext = edit("Eext", 90);
    Ename = edit("Ename");
    Edial = edit("Edial");
    Eduration = edit("Eduration", 90);
    Einfo = edit("Einfo");
    QPalette shaded = Einfo->palette();
    shaded.setColor(QPalette::Base, QColor(236, 233, 216));
    // The Disabled group needs the same colour because the panel is disabled; without it, Einfo
    // would take the ordinary disabled base and lose its shading.
    shaded.setColor(QPalette::Disabled, QPalette::Base, QColor(236, 233, 216));
    Einfo->setPalette(shaded);
    Eco = edit("Eco", 60);
    Ecd = edit("Ecd", 60);

    // The lambda captures row by reference: label() puts its text in the row that the next
    // addWidget or addLayout fills, and that call then advances the row.
    int row = 0;
    auto label = [&](const char *text) {
        grid->addWidget(new QLabel(QString::fromUtf8(text), panel), row, 0);
    };
    label("Дата, время ");
    auto *dt = new QHBoxLayout;
    dt->addWidget(Edat_ring);
    dt->addWidget(Etim_ring);
    dt->addStretch();
    grid->addLayout(dt, row++, 1);
    label("Внутренний номер");
    grid->addWidget(Eext, row++, 1, Qt::AlignLeft);
    label("Отдел (служба)");
    grid->addWidget(Ename, row++, 1);
    label("Внешний номер");
    grid->addWidget(Edial, row++, 1);
    label("Продолжительность");
    grid->addWidget(Eduration, row++, 1, Qt::AlignLeft);
    label("Информация");
    grid->addWidget(Einfo, row++, 1);
    label("CO");
    auto *codes = new QHBoxLayout;
    codes->addWidget(Eco);
    codes->addSpacing(16);
    codes->addWidget(new QLabel(QStringLiteral("CD"), panel));
    codes->addSpacing(4);
    codes->addWidget(Ecd);
    codes->addStretch();
    grid->addLayout(codes, row++, 1);

    Bclose = new QPushButton(QStringLiteral("Закрыть"), this);
    Bclose->setDefault(true);
    Bclose->setFixedSize(90, 27);
    connect(Bclose, &QPushButton::clicked, this, &QDialog::close);

    auto *v = new QVBoxLayout(this);
    v->addWidget(panel);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(Bclose);
    v->addLayout(bottom);
    setFixedWidth(460);
}

// Sets every field except Einfo, which the caller fills on its own.
void TFeDial::fill(const QString &datRing, const QString &timRing, const QString &ext,
                   const QString &name, const QString &dial, const QString &duration,
                   const QString &co, const QString &cd) {
    Edat_ring->setText(datRing);
    Etim_ring->setText(timRing);
    Eext->setText(ext);
    Ename->setText(name);
    Edial->setText(dial);
    Eduration->setText(duration);
    Eco->setText(co);
    Ecd->setText(cd);
}

void TFeDial::showEvent(QShowEvent *e) {
    QDialog::showEvent(e);
    // Only a show the program asks for is centred; a spontaneous one, from the window system,
    // keeps the dialog's position.
    if (!e->spontaneous())
        centreOnScreen(*this);
}

} // namespace kvo::admin
