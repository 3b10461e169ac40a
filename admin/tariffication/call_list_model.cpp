/*
 * Serves the tariffication window's call rows to Qt views as an eight-column table. setRows swaps
 * the whole vector inside a model reset. rowsPriced only signals that rows pricing filled in place
 * have changed. data maps each column to one CallRow text and centres the duration and cost
 * columns. For the info column it also gives a drawn icon and that icon's index under
 * kIconIndexRole; both icons are painted once, in the constructor.
 */
#include "call_list_model.h"

#include <QPainter>
#include <QPixmap>

namespace kvo::admin {

namespace {

// Two small distinct pictures: a book for the phone book, a house for the city directory.
QIcon drawIcon(bool book) {
    // A transparent 16x16 pixmap, so only the drawn shape shows over the row's background.
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    if (book) {
        g.setBrush(QColor(46, 125, 50));
        g.setPen(QColor(27, 94, 32));
        g.drawRect(3, 2, 10, 12);
        g.setPen(Qt::white);
        g.drawLine(5, 5, 11, 5);
        g.drawLine(5, 8, 11, 8);
    } else {
        g.setBrush(QColor(21, 101, 192));
        g.setPen(QColor(13, 71, 161));
        const QPoint roof[3] = {{2, 8}, {8, 2}, {14, 8}};
        g.drawPolygon(roof, 3);
        g.drawRect(4, 8, 8, 6);
    }
    return QIcon(p);
}

} // namespace

CallListModel::CallListModel(QObject *parent) : QAbstractTableModel(parent) {
    // Indexed by CallRow::icon; slot 0 stays a null icon, and data never hands it out because it
    // accepts only 1 and 2.
    icons_[1] = drawIcon(false);
    icons_[2] = drawIcon(true);
}

QStringList CallListModel::titles() {
    return {QStringLiteral("CO"),         QStringLiteral("Дата"),
            QStringLiteral("Время"),      QStringLiteral("Звонок по номеру"),
            QStringLiteral("Продолжит."), QStringLiteral("Стоимость"),
            QStringLiteral("Зона"),       QStringLiteral("Информация из справочников")};
}

QList<int> CallListModel::widths() {
    return {46, 80, 76, 150, 96, 110, 140, 300};
}

void CallListModel::setRows(std::vector<CallRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void CallListModel::rowsPriced(int first, int last) {
    // Columns 5 through kInfoColumn (cost, zone, info) are the ones pricing fills; an empty or
    // reversed range emits nothing.
    if (first <= last)
        emit dataChanged(index(first, 5), index(last, kInfoColumn));
}

int CallListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CallListModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant CallListModel::data(const QModelIndex &index, int role) const {
    // Guards against an index left over from before a reset that shrank the rows.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const CallRow &r = rows_[static_cast<std::size_t>(index.row())];
    const int col = index.column();
    switch (role) {
    case Qt::DisplayRole:
        switch (col) {
        case 0:
            return r.co;
        case 1:
            return r.date;
        case 2:
            return r.time;
        case 3:
            return r.dial;
        case 4:
            return r.duration;
        case 5:
            return r.cost;
        case 6:
            return r.zone;
        case 7:
            return r.info;
        }
        return {};
    case Qt::TextAlignmentRole:
        if (col == 4 || col == 5)
            return int(Qt::AlignCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::DecorationRole:
        // Only icon values 1 and 2 have pictures; 0 or any other value shows none.
        if (col == kInfoColumn && r.icon > 0 && r.icon < 3)
            return icons_[r.icon];
        return {};
    case kIconIndexRole:
        return col == kInfoColumn ? r.icon : 0;
    default:
        return {};
    }
}

QVariant CallListModel::headerData(int section, Qt::Orientation o, int role) const {
    // The titles list is rebuilt on each call; vertical headers and other roles fall back to Qt's
    // defaults.
    if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kColumns)
        return titles().at(section);
    return QAbstractTableModel::headerData(section, o, role);
}

} // namespace kvo::admin
