#pragma once
// The tariffication window's list: listed calls and what pricing found for them, as a table of
// eight columns. The icon of the directory column is also given as its index in the window's
// icon set (kIconIndexRole: 1 city directory, 2 phone book, 0 none).
#include <QAbstractTableModel>
#include <QIcon>

#include <vector>

#include "pricing.h"

namespace kvo::admin {

class CallListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kIconIndexRole = Qt::UserRole + 1;
    static constexpr int kColumns = 8;
    static constexpr int kInfoColumn = 7;

    explicit CallListModel(QObject *parent = nullptr);

    void setRows(std::vector<CallRow> rows);
    void clear() { setRows({}); }
    std::vector<CallRow> &rows() { return rows_; }
    const std::vector<CallRow> &rows() const { return rows_; }
    // Tells the views that rows first..last (0-based) were priced.
    void rowsPriced(int first, int last);

    static QStringList titles();
    static QList<int> widths();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;

private:
    std::vector<CallRow> rows_;
    QIcon icons_[3];
};

} // namespace kvo::admin
