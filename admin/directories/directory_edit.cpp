/*
 * Provides the base of every directory edit dialog. The constructor builds an empty grid form and
 * a strip with "Сохранить" and "Отмена". Subclasses add rows with addText, addChoice and
 * addDisabledDate, all of which go through addRow, which also installs this dialog as the field's
 * event filter. That filter cleans apostrophes when a marked field loses focus and turns Enter
 * into a move to the next control. Each show disables "Сохранить" until a counted field changes,
 * shades read-only fields, centres the dialog and runs testHook inside the modal loop. "Сохранить"
 * calls the subclass's save() and closes the dialog only when it returns true.
 */
#include "directory_edit.h"

#include "child_window.h"
#include "routines.h"
#include "tfinfo.h"
#include "twcombo.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace kvo::admin {

// Empty unless a test sets it; showEvent checks it before and after the timer.
std::function<void(DirectoryEdit &)> DirectoryEdit::testHook;

const QString kRowGone =
    QStringLiteral("Запись не сохранена: её уже нет в справочнике. Список обновлён.");

namespace {
const QColor kTeal(0, 128, 128);
const QColor kKeyShade(210, 230, 255); // read-only key fields
} // namespace

// The mode is also kept as the integer "tag" property: 0 for New, 1 for Change.
DirectoryEdit::DirectoryEdit(Mode mode, QWidget *parent) : QDialog(parent), mode_(mode) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Изменение справочника"));
    setFont(uiFont());
    setProperty("tag", static_cast<int>(mode));

    form_ = new QWidget(this);
    grid_ = new QGridLayout(form_);
    grid_->setContentsMargins(14, 14, 14, 10);
    grid_->setHorizontalSpacing(10);
    grid_->setVerticalSpacing(6);
    // Column 1 holds the fields; the labels sit right-aligned in column 0.
    grid_->setColumnMinimumWidth(1, 260);

    QWidget *strip = makeButtonStrip(this);
    Bsave = makeStripButton(strip, QStringLiteral("Сохранить"), QStringLiteral("Bsave"));
    Bcancel = makeStripButton(strip, QStringLiteral("Отмена"), QStringLiteral("Bcancel"));
    auto *sl = new QHBoxLayout(strip);
    sl->setContentsMargins(10, 7, 10, 7);
    sl->addStretch();
    sl->addWidget(Bsave);
    sl->addWidget(Bcancel);

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(form_);
    v->addStretch();
    v->addWidget(strip);
    // SetFixedSize sizes the dialog to its content and stops the user resizing it.
    v->setSizeConstraint(QLayout::SetFixedSize);

    // Enter goes on from the buttons too, round to the first field; it presses neither.
    Bsave->installEventFilter(this);
    Bcancel->installEventFilter(this);
    connect(Bsave, &QPushButton::clicked, this, &DirectoryEdit::BsaveClick);
    connect(Bcancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Optional fields get teal labels. The buddy link is what labelOf searches by. Every field is
// filtered for Enter, and for the apostrophe cleaner when it is marked.
void DirectoryEdit::addRow(QWidget *field, const QString &label, Need need) {
    auto *l = new QLabel(label, form_);
    if (need == Need::Optional) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, kTeal);
        l->setPalette(p);
    }
    l->setBuddy(field);
    grid_->addWidget(l, rows_, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid_->addWidget(field, rows_, 1);
    ++rows_;
    field->installEventFilter(this);
}

QLabel *DirectoryEdit::labelOf(QWidget *field) const {
    for (QLabel *l : form_->findChildren<QLabel *>())
        if (l->buddy() == field)
            return l;
    return nullptr;
}

// maxLength 0 or less leaves Qt's default limit. Digits accepts only 0-9 and NoApostrophe anything
// but an apostrophe; Any sets no validator.
QLineEdit *DirectoryEdit::addText(const char *name, const QString &label, int maxLength,
                                  Input input, Need need, bool clean) {
    auto *e = new QLineEdit(form_);
    e->setObjectName(QString::fromLatin1(name));
    if (maxLength > 0)
        e->setMaxLength(maxLength);
    // Validators hold for pasted text too, not only for typed keys.
    if (input == Input::Digits)
        e->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
    else if (input == Input::NoApostrophe)
        e->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^']*")), e));
    // Digits fields are never marked, since they cannot hold an apostrophe anyway.
    e->setProperty("kvoClean", clean && input != Input::Digits);
    addRow(e, label, need);
    return e;
}

TWCombo *DirectoryEdit::addChoice(const char *name, const QString &label, Need need) {
    auto *c = new TWCombo(form_);
    c->setObjectName(QString::fromLatin1(name));
    c->setEditable(false);
    addRow(c, label, need);
    return c;
}

// The mask shows the dots of a date. clear() leaves only the mask, and the field is disabled, so
// it can be neither typed into nor focused.
QLineEdit *DirectoryEdit::addDisabledDate(const char *name, const QString &label) {
    auto *e = new QLineEdit(form_);
    e->setObjectName(QString::fromLatin1(name));
    e->setInputMask(QStringLiteral("99.99.9999"));
    e->clear();
    e->setEnabled(false);
    // Shown greyed, not teal: the program never fills these dates.
    addRow(e, label, Need::Required);
    if (QLabel *l = labelOf(e))
        l->setEnabled(false);
    return e;
}

// textEdited fires only on user edits, so setText from fill() does not enable saving. The
// connection is tied to Bsave, so it ends when the button is destroyed.
void DirectoryEdit::countChanges(QLineEdit *field) {
    connect(field, &QLineEdit::textEdited, Bsave, [this] { Bsave->setEnabled(true); });
}

// activated fires only when the user picks an item; setting the index in code does not count as a
// change.
void DirectoryEdit::countChanges(TWCombo *field) {
    connect(field, qOverload<int>(&QComboBox::activated), Bsave,
            [this] { Bsave->setEnabled(true); });
}

// Saving is disabled on every show, so whatever fill() put in before exec() does not count as a
// change.
void DirectoryEdit::showEvent(QShowEvent *e) {
    QDialog::showEvent(e);
    Bsave->setEnabled(false);
    // A key field the user may not change is shaded.
    for (QLineEdit *f : form_->findChildren<QLineEdit *>()) {
        if (f->isReadOnly()) {
            QPalette p = f->palette();
            p.setColor(QPalette::Base, kKeyShade);
            f->setPalette(p);
        }
    }
    if (const QScreen *s = screen())
        move(s->availableGeometry().center() - rect().center());
    // From inside the modal loop, so that the hook may save or cancel.
    if (testHook)
        QTimer::singleShot(0, this, [this] {
            if (testHook)
                testHook(*this);
        });
}

bool DirectoryEdit::eventFilter(QObject *o, QEvent *e) {
    // Only addText sets kvoClean, and only on a QLineEdit. The text is written back only when
    // cleaning changed it, so an unchanged field keeps its cursor and undo history.
    if (e->type() == QEvent::FocusOut && o->property("kvoClean").toBool()) {
        auto *field = static_cast<QLineEdit *>(o);
        const QString cleaned = cleanApostrophes(field->text());
        if (cleaned != field->text())
            field->setText(cleaned);
    }
    // Covers fields and both buttons, so Enter never presses the default button.
    if (e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            focusNextChild(); // never saves
            return true;
        }
    }
    return QDialog::eventFilter(o, e);
}

// When save() returns false the dialog stays open with its fields as they are.
void DirectoryEdit::BsaveClick() {
    if (save())
        accept();
}

} // namespace kvo::admin
