#pragma once
// The edit window every directory shares: a modal dialog "Изменение справочника" with labelled
// fields and "Сохранить" / "Отмена". "Сохранить" stays disabled until the first change of a
// field that counts; Enter moves to the next control and never saves; Esc cancels.
//
// Frozen names: Bsave, Bcancel and the field names each directory gives (Ename, Eco, Ccntr …).
#include <QDialog>
#include <QString>

#include <functional>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kvo::admin {

class TWCombo;

// The notice of a change whose row another program deleted meanwhile.
extern const QString kRowGone;

class DirectoryEdit : public QDialog {
    Q_OBJECT
public:
    enum Mode { New = 0, Change = 1 }; // kept as the window's tag, as the lists read it

    explicit DirectoryEdit(Mode mode, QWidget *parent = nullptr);

    Mode mode() const { return mode_; }

    // What a text field lets through as it is typed or pasted.
    enum class Input { Any, NoApostrophe, Digits };
    enum class Need { Required, Optional };

    // Test hook: called with every edit window once it is shown, from inside its modal loop.
    static std::function<void(DirectoryEdit &)> testHook;

protected:
    // A labelled text field; maxLength 0 means no limit. Leaving a field of kind Any or
    // NoApostrophe applies the apostrophe cleaner when clean is set.
    QLineEdit *addText(const char *name, const QString &label, int maxLength, Input input,
                       Need need, bool clean = true);
    // A carrier choice that cannot be typed into.
    TWCombo *addChoice(const char *name, const QString &label, Need need);
    // A disabled, empty date field (shown, never written).
    QLineEdit *addDisabledDate(const char *name, const QString &label);
    QLabel *labelOf(QWidget *field) const;
    // Changes of this field enable "Сохранить".
    void countChanges(QLineEdit *field);
    void countChanges(TWCombo *field);

    // Validates and writes; true closes the dialog.
    virtual bool save() = 0;

    void showEvent(QShowEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

    QPushButton *saveButton() const { return Bsave; }
    QPushButton *cancelButton() const { return Bcancel; }

private:
    void BsaveClick();
    void addRow(QWidget *field, const QString &label, Need need);

    Mode mode_;
    QWidget *form_;
    QGridLayout *grid_;
    QPushButton *Bsave, *Bcancel;
    int rows_ = 0;
};

} // namespace kvo::admin
