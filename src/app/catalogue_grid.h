// The catalogue grid's content: the settings grouped by their group
// description.
//
// Principles of operation: one group row per distinct "grupaciklama", in
// ascending order of that text (Turkish collation), and under each, in the
// query's order, a row per setting with the six columns Grup, Ayar,
// Ayar Açiklama, Tür, Combo and Ayar Grubu. Each setting row carries its index
// in the record set (RecordRole), so the grid's focused row can be made the
// record set's current record. A group row shows its description in the
// "Ayar Açiklama" column too, where the grid draws its branches. Nothing is
// editable. Three columns follow the catalogue's: what the device holds
// ("Cihazdaki değer"), what an opened profile holds ("Profildeki değer")
// and how a profile's write went ("Yazma sonucu"); the program fills them.
#pragma once

#include "catalogue/catalogue.h"

#include <QStandardItemModel>
#include <optional>

namespace km40r {

class CatalogueGridModel : public QStandardItemModel {
public:
    static constexpr int RecordRole = Qt::UserRole + 1;
    // Whether a setting row's device value differs from the profile's.
    static constexpr int DiffersRole = Qt::UserRole + 2;
    enum Column {
        ColGrup,
        ColAyar,
        ColAciklama,
        ColTur,
        ColCombo,
        ColGrupAciklama,
        ColCihaz,
        ColProfil,
        ColYazma,
        ColumnCount
    };

    explicit CatalogueGridModel(QObject* parent = nullptr);

    // Replaces the rows with the records, grouped.
    void setRecords(const std::vector<CatalogueRecord>& records);

    // The record index of a setting row; nothing for a group row.
    static std::optional<std::size_t> recordOf(const QModelIndex& index);

    // The first cell of the setting row of record `record`; invalid when no
    // row shows it.
    QModelIndex indexOf(std::size_t record) const;

    // Sets the text (and tool tip) of a setting row's cell.
    void setCell(std::size_t record, int column, const QString& text, const QString& toolTip = {});
    // Marks a setting row as differing from the profile, or not.
    void setDiffers(std::size_t record, bool differs);
    // Empties a column of every setting row (and the marks, for ColProfil).
    void clearColumn(int column);
    // The setting rows' records in the grid's order, of one group row or of all.
    std::vector<std::size_t> recordsUnder(const QModelIndex& groupRow) const;
    std::vector<std::size_t> allRecords() const;
};

} // namespace km40r
