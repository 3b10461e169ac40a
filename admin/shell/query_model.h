#pragma once
// A read-only table model over a Query, and the grid that shows one: rows are read from the
// engine as the grid scrolls to them, and the grid's current row is the query's current row.
// Rows carry no numbers; a grid may show a row indicator, a mark beside its current row.
#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QHeaderView>
#include <QPointer>
#include <QTableView>

#include <functional>

#include "query.h"

namespace kvo::admin {

struct GridColumn {
    GridColumn() = default;
    // Lists of columns are written as braces: a constructor spares them the missing fields.
    GridColumn(QString f, QString t, int w = 0, Qt::Alignment a = Qt::AlignLeft | Qt::AlignVCenter,
               std::function<QString(const QString &)> d = nullptr)
        : field(std::move(f)), title(std::move(t)), width(w), alignment(a), display(std::move(d)) {}

    QString field;
    QString title;
    int width = 0; // 0: leave as it comes
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    // The text shown for a value as the engine gives it; unset: the value itself.
    std::function<QString(const QString &)> display = nullptr;
};

class QueryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit QueryModel(Query *query, QObject *parent = nullptr);

    Query *query() const { return query_; }
    // Columns to show; without them every field is shown under its own name.
    void setColumns(const QList<GridColumn> &columns);
    const QList<GridColumn> &columns() const { return columns_; }
    // The colour of one column's title; an invalid colour returns it to the normal one.
    void setTitleColor(int column, const QColor &color);
    // Titles centred whatever their column's cells do; otherwise a title is aligned as its
    // cells.
    void setTitlesCentred(bool centred);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

private:
    int fieldOf(int column) const;
    QPointer<Query> query_;
    QList<GridColumn> columns_;
    QHash<int, QColor> titleColors_;
    bool titlesCentred_ = false;
};

// The column left of a grid's rows that marks the current row with a small black triangle
// pointing at it, and shows nothing else.
class RowIndicator : public QHeaderView {
    Q_OBJECT
public:
    static constexpr int kWidth = 14;
    explicit RowIndicator(QTableView *grid);
    // The row the mark stands beside; -1 when the grid has no current row.
    int markedRow() const;

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;

private:
    QTableView *grid_;
};

class QueryGrid : public QTableView {
    Q_OBJECT
public:
    explicit QueryGrid(QWidget *parent = nullptr);
    // Binds the grid to a query through a model the grid owns.
    QueryModel *bind(Query *query, const QList<GridColumn> &columns = {});
    QueryModel *queryModel() const { return model_; }
    // Shows the row indicator in place of the hidden row header; call after bind().
    void showRowIndicator();

private:
    void applyColumns();
    void followQuery(int row);
    QueryModel *model_ = nullptr;
    bool syncing_ = false;
};

} // namespace kvo::admin
