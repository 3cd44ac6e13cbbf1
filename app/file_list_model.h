// The file list as a virtual table over the catalog: the view asks for the rows it draws,
// and the model reads them from the catalog a page at a time, keeping a window of recent
// pages. A folder of 100,000 entries costs one vector of row ids, not 100,000 items.
#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/file_types.h"
#include "app/list_columns.h"
#include "catalog/catalog.h"

namespace orvex::app {

class FileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Every item knows what it is; nothing is inferred from its icon or caption.
    enum class ItemKind { None, Parent, Folder, Entry };
    enum Role {
        KindRole = Qt::UserRole + 1, // ItemKind as int
        RowIdRole,                   // catalog row of an entry
        DIndexRole,                  // the entry's dindex
        PathRole,                    // full stored name of an entry, node path of a folder
    };
    struct FolderItem {
        QString name; // the tree node's text
        QString path; // its node path ("docs\img\")
    };

    FileListModel(Catalog& catalog, FileTypes& types, QObject* parent = nullptr);

    void SetColumns(std::vector<ListColumn> columns);
    const std::vector<ListColumn>& Columns() const { return columns_; }

    // New content: the ".." item when showParent, the folder items, then the catalog rows.
    void SetContent(bool showParent, std::vector<FolderItem> folders, std::vector<Int64> rowIds);
    void Clear();

    ItemKind Kind(int row) const;
    // The catalog row of an entry item (empty for other items or a row the catalog lost).
    std::optional<CatalogRow> Entry(int row) const;
    const FolderItem* Folder(int row) const;
    int EntryCount() const { return static_cast<int>(rowIds_.size()); }
    // Sorts the entry items by a column: names and texts naturally ("file2" before "file10") in
    // the locale's collation, letter case aside; sizes, ratios, offsets and dates by value.
    // Ties keep the order they had. Sorting by name sorts the folder items too; ".." stays
    // first.
    void SortEntries(ListColumn column, bool descending);
    // Reads an entry item's catalog row again (after the catalog changed it) and redraws it.
    void ReloadEntry(int row);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Rows read from the catalog since the last SetContent (for checks that paging works).
    int RowsFetched() const { return rowsFetched_; }

private:
    static constexpr int kPageSize = 256;
    static constexpr std::size_t kPagesKept = 32;

    int HeadCount() const { return (showParent_ ? 1 : 0) + static_cast<int>(folders_.size()); }
    const CatalogRow* CachedEntry(int entryIndex) const;
    void ResolveType(CatalogRow& row) const;
    QVariant EntryText(const CatalogRow& row, ListColumn column) const;

    Catalog& catalog_;
    FileTypes& types_;
    std::vector<ListColumn> columns_;
    bool showParent_ = false;
    std::vector<FolderItem> folders_;
    std::vector<Int64> rowIds_;

    // Page cache; rows of a page that the catalog no longer has are left out as empty rows.
    mutable std::unordered_map<int, std::vector<std::optional<CatalogRow>>> pages_;
    mutable std::deque<int> pageOrder_;
    // Icon and type of each extension resolved during this content.
    struct TypeInfo {
        int iconIndex;
        QString typeName;
    };
    mutable std::unordered_map<std::string, TypeInfo> resolved_;
    mutable int rowsFetched_ = 0;
};

} // namespace orvex::app
