/*
 * Presents a Query as a table model and a grid that reads it lazily. QueryModel turns the query's
 * reset and append signals into model resets and row insertions. It maps each grid column to a
 * query field by name when columns are given, else by position, and lets the view pull more rows
 * through canFetchMore and fetchMore. QueryGrid keeps the query's current row and the view's
 * current index in step both ways, with a flag that stops the echo. RowIndicator, when shown,
 * draws a mark at the current row.
 */
#include "query_model.h"

#include <QBrush>
#include <QPainter>

namespace kvo::admin {

QueryModel::QueryModel(Query *query, QObject *parent) : QAbstractTableModel(parent), query_(query) {
    // The query emits aboutToReset before dropping its rows and reset after, matching Qt's
    // begin/end pair.
    connect(query, &Query::aboutToReset, this, [this] { beginResetModel(); });
    connect(query, &Query::reset, this, [this] { endResetModel(); });
    // first and last are inclusive row numbers, computed by the query from fetchedRows before the
    // rows are added.
    connect(query, &Query::rowsAboutToBeAppended, this,
            [this](int first, int last) { beginInsertRows({}, first, last); });
    connect(query, &Query::rowsAppended, this, [this] { endInsertRows(); });
}

void QueryModel::setColumns(const QList<GridColumn> &columns) {
    beginResetModel();
    columns_ = columns;
    endResetModel();
}

// With no column list, column n is field n; with one, fields are found by name, and an unknown
// name gives -1, which value() answers with "".
int QueryModel::fieldOf(int column) const {
    if (!query_)
        return -1;
    if (columns_.isEmpty())
        return column;
    if (column < 0 || column >= columns_.size())
        return -1;
    return query_->fieldIndex(columns_.at(column).field);
}

int QueryModel::rowCount(const QModelIndex &parent) const {
    // Only rows read so far count; the view grows the model through canFetchMore and fetchMore.
    return parent.isValid() || !query_ ? 0 : query_->fetchedRows();
}

int QueryModel::columnCount(const QModelIndex &parent) const {
    if (parent.isValid() || !query_)
        return 0;
    return columns_.isEmpty() ? query_->fieldCount() : static_cast<int>(columns_.size());
}

QVariant QueryModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || !query_)
        return {};
    if (role == Qt::DisplayRole) {
        const QString v = query_->value(index.row(), fieldOf(index.column()));
        // A column's display function reformats the raw text; without one, the raw text is shown.
        if (index.column() < columns_.size() && columns_.at(index.column()).display)
            return columns_.at(index.column()).display(v);
        return v;
    }
    if (role == Qt::TextAlignmentRole && index.column() < columns_.size())
        return static_cast<int>(columns_.at(index.column()).alignment);
    return {};
}

QVariant QueryModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal)
        return {}; // rows are not numbered
    if (role == Qt::DisplayRole) {
        if (section < columns_.size())
            return columns_.at(section).title;
        return query_ ? query_->fieldName(section) : QString();
    }
    // Checked before the column's own alignment, so centred titles win over it.
    if (role == Qt::TextAlignmentRole && titlesCentred_)
        return static_cast<int>(Qt::AlignCenter);
    if (role == Qt::TextAlignmentRole && section < columns_.size())
        return static_cast<int>(columns_.at(section).alignment);
    if (role == Qt::ForegroundRole && titleColors_.contains(section))
        return QBrush(titleColors_.value(section));
    return {};
}

void QueryModel::setTitleColor(int column, const QColor &color) {
    if (color.isValid())
        titleColors_.insert(column, color);
    else
        titleColors_.remove(column);
    emit headerDataChanged(Qt::Horizontal, column, column);
}

void QueryModel::setTitlesCentred(bool centred) {
    titlesCentred_ = centred;
    // std::max keeps the range at 0 to 0 when there are no columns.
    emit headerDataChanged(Qt::Horizontal, 0, std::max(0, columnCount() - 1));
}

bool QueryModel::canFetchMore(const QModelIndex &parent) const {
    // True until the query releases its cursor, at the end of the result or after a failure.
    return !parent.isValid() && query_ && !query_->atEnd();
}

void QueryModel::fetchMore(const QModelIndex &parent) {
    if (parent.isValid() || !query_)
        return;
    // The rows read so far stay; a failure ends the result and is announced by the query.
    query_->fetchOrAnnounce();
}

QueryGrid::QueryGrid(QWidget *parent) : QTableView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->setDefaultSectionSize(18);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->hide();
    horizontalHeader()->setHighlightSections(false);
    setWordWrap(false);
}

QueryModel *QueryGrid::bind(Query *query, const QList<GridColumn> &columns) {
    // A grid holds one model at a time; binding again replaces the previous one.
    delete model_;
    model_ = new QueryModel(query, this);
    model_->setColumns(columns);
    setModel(model_);
    applyColumns();
    // A reset clears the view's selection and may bring new columns, so widths are reapplied and
    // the query's current row is selected again.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        applyColumns();
        followQuery(model_->query() ? model_->query()->currentRow() : -1);
    });
    connect(query, &Query::currentRowChanged, this, [this](int row) { followQuery(row); });
    // The user moving the cursor moves the query's current row. syncing_ skips this while
    // followQuery sets the index, which would otherwise call setCurrentRow back.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &cur) {
                if (!syncing_ && cur.isValid() && model_->query())
                    model_->query()->setCurrentRow(cur.row());
            });
    followQuery(query->currentRow());
    return model_;
}

void QueryGrid::showRowIndicator() {
    // Replaces the hidden default header with the indicator, 20 pixels per row.
    auto *indicator = new RowIndicator(this);
    setVerticalHeader(indicator);
    indicator->setDefaultSectionSize(20);
    indicator->setSectionResizeMode(QHeaderView::Fixed);
    indicator->setFixedWidth(RowIndicator::kWidth);
    indicator->show();
    // The mark follows the cursor, whoever moves it.
    auto repaint = [indicator] { indicator->viewport()->update(); };
    // Repainted on every move of the current index and on reset, so the mark follows the cursor.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, indicator, repaint);
    connect(model_, &QAbstractItemModel::modelReset, indicator, repaint);
}

void QueryGrid::applyColumns() {
    if (!model_)
        return;
    const auto &cols = model_->columns();
    for (int i = 0; i < cols.size(); ++i)
        if (cols.at(i).width > 0)
            setColumnWidth(i, cols.at(i).width);
}

void QueryGrid::followQuery(int row) {
    // A row the model has not read yet is ignored; -1 clears the current index.
    if (!model_ || row >= model_->rowCount())
        return;
    syncing_ = true;
    if (row < 0) {
        selectionModel()->clearCurrentIndex();
    } else {
        const QModelIndex idx = model_->index(row, 0);
        selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect |
                                                   QItemSelectionModel::Rows);
    }
    syncing_ = false;
}

RowIndicator::RowIndicator(QTableView *grid) : QHeaderView(Qt::Vertical, grid), grid_(grid) {
    setSectionsClickable(false);
    setHighlightSections(false);
}

int RowIndicator::markedRow() const {
    // Without a selection model no row is marked (-1).
    const QModelIndex current = grid_->selectionModel() ? grid_->currentIndex() : QModelIndex();
    return current.isValid() ? current.row() : -1;
}

void RowIndicator::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const {
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.rect = rect;
    opt.section = logicalIndex;
    // Text cleared so only the section's frame is drawn.
    opt.text.clear();
    style()->drawControl(QStyle::CE_Header, &opt, painter, this);
    if (logicalIndex != markedRow())
        return;
    // A solid triangle, 4 pixels wide and 8 high, centred in the section.
    const QPoint c = rect.center();
    const QPolygon mark(
        {QPoint(c.x() - 2, c.y() - 4), QPoint(c.x() + 2, c.y()), QPoint(c.x() - 2, c.y() + 4)});
    // save/restore keeps the clip, pen and brush from reaching the next section painted.
    painter->save();
    painter->setClipRect(rect); // the style leaves the clip of the title it drew
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(Qt::black);
    painter->setBrush(Qt::black);
    painter->drawPolygon(mark);
    painter->restore();
}

} // namespace kvo::admin
