#pragma once
// The list window every directory shares: a title strip, a read-only grid over the main
// window's query for the directory, a bottom strip of buttons and a context menu. Keys reach
// the window before its controls. A directory says what it lists and what add, change and
// delete do; the window does the rest.
//
// Frozen names: the object names Panel1, Bmax, Grid1, P1, Badd, Bedit, Bdel, Bclose, Popup1
// and the captions of buttons and menu items are what users, documentation and tests know.
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "query_model.h"

class QAction;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace kvo::admin {

class Query;

struct DirectoryConfig {
    QString objectName; // the window class's name, e.g. "TFsCNTR"
    QString title;      // the title strip's text
    QString titleStripName = QStringLiteral("Panel1");
    Query *query = nullptr; // the main window's query for the directory
    QString keyField;       // the field that names the current row
    QList<GridColumn> columns;
};

class DirectoryList : public QWidget {
    Q_OBJECT
public:
    explicit DirectoryList(const DirectoryConfig &config, QWidget *parent = nullptr);
    ~DirectoryList() override;

    Query &query() const { return *config_.query; }
    // The key of the current row; empty when there is none.
    QString currentKey() const;

    // Re-reads the list (QueryReopen) and puts the cursor on the first row whose field equals
    // value exactly; stays on the first row when none does.
    void reopenAt(const QString &field, const QString &value);
    // Runs the list statement; false when it failed (already reported).
    bool openList();

protected:
    // The list statement, one entry per line.
    virtual QStringList listStatement() const = 0;
    virtual void addRecord() = 0;
    virtual void editRecord() = 0;
    virtual void deleteRecord() = 0;
    // A key the window did not handle itself; true when the directory took it.
    virtual bool extraKey(int key);
    // Enables or disables a directory's own menu items before the menu shows.
    virtual void popupCheck() {}

    QueryGrid *grid() const { return Grid1; }
    QMenu *popup() const { return Popup1; }
    QHBoxLayout *buttonRow() const { return buttons_; }
    // Adds a menu item before the separator that precedes "Закрыть".
    QAction *addMenuItem(const QString &text);
    void addMenuSeparator();

    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void Popup1Popup();
    void closeWindow();
    void tryAdd();
    void tryEdit();
    void tryDelete();
    bool handleKey(int key);
    // Once no dialog blocks the main window: activates it and gives the grid the keys again
    // unless a control of the list has them.
    void regainKeys();

    DirectoryConfig config_;
    QWidget *Panel1;
    QLabel *title_;
    QToolButton *Bmax;
    QueryGrid *Grid1;
    QWidget *P1;
    QHBoxLayout *buttons_;
    QPushButton *Badd, *Bedit, *Bdel, *Bclose;
    QMenu *Popup1;
    QAction *Padd, *Pedit, *Pdel, *closeSeparator_, *Pclose;
    bool opened_ = false;
};

} // namespace kvo::admin
