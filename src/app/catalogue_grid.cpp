/*
 * Builds a two-level item model of catalogue records: setRecords makes one bold group row per
 * distinct group description, sorted, and appends each record's row under its group, tagging every
 * cell with the record's index. Lookups find a setting row by scanning group children for that
 * index, and setCell, setDiffers and clearColumn edit cells through it, so each walks the rows.
 */
#include "app/catalogue_grid.h"

#include "app/cp1254_qt.h"

#include <QCollator>
#include <QLocale>
#include <map>

namespace km40r {

CatalogueGridModel::CatalogueGridModel(QObject* parent)
    : QStandardItemModel(0, ColumnCount, parent) {
    setHorizontalHeaderLabels({QStringLiteral("Grup"), QStringLiteral("Ayar"),
                               QStringLiteral("Ayar Açiklama"), QStringLiteral("Tür"),
                               QStringLiteral("Combo"), QStringLiteral("Ayar Grubu"),
                               QStringLiteral("Cihazdaki değer"),
                               QStringLiteral("Profildeki değer"), QStringLiteral("Yazma sonucu")});
}

void CatalogueGridModel::setRecords(const std::vector<CatalogueRecord>& records) {
    removeRows(0, rowCount());
    QCollator collator{QLocale(QLocale::Turkish, QLocale::Turkey)};
    // Groups in ascending order of their text; equal texts (by collation) are
    // one group only when they are the same bytes.
    const auto less = [&](const QString& a, const QString& b) {
        const int c = collator.compare(a, b);
        // Collation may call distinct strings equal; falling back to QString order keeps the map a
        // strict ordering, so such texts become separate groups instead of merging.
        return c != 0 ? c < 0 : a < b;
    };
    std::map<QString, QStandardItem*, decltype(less)> groups(less);
    for (std::size_t i = 0; i < records.size(); ++i)
        groups.emplace(FromCp1254(records[i].grupaciklama), nullptr);
    for (auto& [name, item] : groups) {
        // A group row shows its description where the settings show theirs;
        // the settings hang under its first cell, as a tree view expects.
        QList<QStandardItem*> row;
        for (int c = 0; c < ColumnCount; ++c) {
            auto* cell =
                new QStandardItem(c == ColAciklama || c == ColGrupAciklama ? name : QString());
            cell->setEditable(false);
            QFont font = cell->font();
            font.setBold(true);
            cell->setFont(font);
            row << cell;
        }
        // The first cell is the parent that the setting rows attach to.
        item = row[0];
        appendRow(row);
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        const CatalogueRecord& r = records[i];
        QList<QStandardItem*> row;
        // The last three cells start empty; they are the device, profile and write columns that
        // setCell fills later.
        const std::string none;
        for (const std::string* field : {&r.grup, &r.ayar, &r.aciklama, &r.tur, &r.combo,
                                         &r.grupaciklama, &none, &none, &none}) {
            auto* cell = new QStandardItem(FromCp1254(*field));
            cell->setEditable(false);
            // Every cell carries the index, so recordOf works whichever column's index the grid
            // reports.
            cell->setData(QVariant::fromValue<qulonglong>(i), RecordRole);
            row << cell;
        }
        // at finds the key, since every record's description was inserted above.
        groups.at(FromCp1254(r.grupaciklama))->appendRow(row);
    }
}

std::optional<std::size_t> CatalogueGridModel::recordOf(const QModelIndex& index) {
    const QVariant v = index.data(RecordRole);
    // Group cells never get RecordRole, so their data is invalid and they yield nothing.
    if (!v.isValid())
        return std::nullopt;
    return static_cast<std::size_t>(v.toULongLong());
}

QModelIndex CatalogueGridModel::indexOf(std::size_t record) const {
    for (int g = 0; g < rowCount(); ++g) {
        const QStandardItem* group = item(g);
        for (int r = 0; r < group->rowCount(); ++r)
            if (recordOf(group->child(r)->index()) == record)
                return group->child(r)->index();
    }
    return {};
}

void CatalogueGridModel::setCell(std::size_t record, int column, const QString& text,
                                 const QString& toolTip) {
    const QModelIndex first = indexOf(record);
    if (!first.isValid())
        return;
    QStandardItem* cell = itemFromIndex(first.siblingAtColumn(column));
    cell->setText(text);
    cell->setToolTip(toolTip);
}

void CatalogueGridModel::setDiffers(std::size_t record, bool differs) {
    const QModelIndex first = indexOf(record);
    if (!first.isValid())
        return;
    for (int c = 0; c < ColumnCount; ++c) {
        QStandardItem* cell = itemFromIndex(first.siblingAtColumn(c));
        cell->setData(differs, DiffersRole);
        // An unmarked row gets no background data, so the view's default colour returns.
        cell->setData(differs ? QVariant(QColor(255, 214, 170)) : QVariant(), Qt::BackgroundRole);
    }
}

void CatalogueGridModel::clearColumn(int column) {
    for (std::size_t record : allRecords()) {
        setCell(record, column, {});
        // Clearing the profile column also drops the differs mark, as nothing is left to compare
        // with.
        if (column == ColProfil)
            setDiffers(record, false);
    }
}

std::vector<std::size_t> CatalogueGridModel::recordsUnder(const QModelIndex& groupRow) const {
    std::vector<std::size_t> records;
    // Any cell of the group row works, as its column-0 sibling is the parent; an invalid index
    // gives null and an empty result.
    const QStandardItem* group = itemFromIndex(groupRow.siblingAtColumn(0));
    if (group == nullptr)
        return records;
    for (int r = 0; r < group->rowCount(); ++r)
        if (const auto record = recordOf(group->child(r)->index()))
            records.push_back(*record);
    return records;
}

std::vector<std::size_t> CatalogueGridModel::allRecords() const {
    std::vector<std::size_t> records;
    for (int g = 0; g < rowCount(); ++g) {
        const std::vector<std::size_t> group = recordsUnder(index(g, 0));
        records.insert(records.end(), group.begin(), group.end());
    }
    return records;
}

} // namespace km40r
