#include "app/file_list_model.h"

#include <algorithm>

#include "app/size_text.h"

namespace orvex::app {

namespace {

QString Q(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

FileListModel::FileListModel(Catalog& catalog, FileTypes& types, QObject* parent)
    : QAbstractTableModel(parent), catalog_(catalog), types_(types) {}

void FileListModel::SetColumns(std::vector<ListColumn> columns) {
    beginResetModel();
    columns_ = std::move(columns);
    endResetModel();
}

void FileListModel::SetContent(bool showParent, std::vector<FolderItem> folders,
                               std::vector<Int64> rowIds) {
    beginResetModel();
    showParent_ = showParent;
    folders_ = std::move(folders);
    rowIds_ = std::move(rowIds);
    pages_.clear();
    pageOrder_.clear();
    resolved_.clear();
    rowsFetched_ = 0;
    endResetModel();
}

void FileListModel::Clear() {
    SetContent(false, {}, {});
}

FileListModel::ItemKind FileListModel::Kind(int row) const {
    if (row < 0 || row >= rowCount()) return ItemKind::None;
    if (showParent_ && row == 0) return ItemKind::Parent;
    if (row < HeadCount()) return ItemKind::Folder;
    return ItemKind::Entry;
}

const FileListModel::FolderItem* FileListModel::Folder(int row) const {
    if (Kind(row) != ItemKind::Folder) return nullptr;
    return &folders_[static_cast<std::size_t>(row - (showParent_ ? 1 : 0))];
}

std::optional<CatalogRow> FileListModel::Entry(int row) const {
    if (Kind(row) != ItemKind::Entry) return std::nullopt;
    const CatalogRow* r = CachedEntry(row - HeadCount());
    return r ? std::optional<CatalogRow>(*r) : std::nullopt;
}

void FileListModel::ReloadEntry(int row) {
    if (Kind(row) != ItemKind::Entry) return;
    const int page = (row - HeadCount()) / kPageSize;
    if (pages_.erase(page) > 0)
        pageOrder_.erase(std::find(pageOrder_.begin(), pageOrder_.end(), page));
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

const CatalogRow* FileListModel::CachedEntry(int entryIndex) const {
    const int page = entryIndex / kPageSize;
    auto it = pages_.find(page);
    if (it == pages_.end()) {
        if (pages_.size() >= kPagesKept) {
            pages_.erase(pageOrder_.front());
            pageOrder_.pop_front();
        }
        std::vector<std::optional<CatalogRow>> rows;
        const std::size_t begin = static_cast<std::size_t>(page) * kPageSize;
        const std::size_t end = std::min(rowIds_.size(), begin + kPageSize);
        rows.reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i) {
            std::optional<CatalogRow> row;
            try {
                row = catalog_.Row(rowIds_[i]);
            } catch (const CatalogError&) {
                // An unreadable row is drawn empty; the view goes on.
            }
            if (row) ResolveType(*row);
            rows.push_back(std::move(row));
            ++rowsFetched_;
        }
        it = pages_.emplace(page, std::move(rows)).first;
        pageOrder_.push_back(page);
    }
    const auto& row = it->second[static_cast<std::size_t>(entryIndex % kPageSize)];
    return row ? &*row : nullptr;
}

// Rows of an extension not resolved yet ask the desktop's type database once per extension
// and store the answer in the catalog for every row of that extension.
void FileListModel::ResolveType(CatalogRow& row) const {
    if (row.iconId != -1) return;
    auto it = resolved_.find(row.fileextension);
    if (it == resolved_.end()) {
        const FileTypes::Resolved r = types_.Resolve(Q(row.filename));
        try {
            catalog_.SetExtensionInfo(row.fileextension, r.iconIndex, r.typeName.toStdString());
        } catch (const CatalogError&) {
            // Not cached in the catalog; still shown, and kept for this content below.
        }
        it = resolved_.emplace(row.fileextension, TypeInfo{r.iconIndex, r.typeName}).first;
    }
    row.iconId = it->second.iconIndex;
    row.fileType = it->second.typeName.toStdString();
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : HeadCount() + static_cast<int>(rowIds_.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant FileListModel::EntryText(const CatalogRow& r, ListColumn column) const {
    switch (column) {
    case ListColumn::FileName:
        return Q(r.filename);
    case ListColumn::DateTime:
        return DateTimeText(r.datetime);
    case ListColumn::Packed:
        return QString::number(r.packed);
    case ListColumn::Unpacked:
        return QString::number(r.unpacked);
    case ListColumn::Ratio:
        return QString::number(r.ratio) + QLatin1Char('%');
    case ListColumn::Method:
        return Q(r.method);
    case ListColumn::Attr:
        return Q(r.attr).remove(QLatin1Char('_'));
    case ListColumn::Folder:
        return DisplayPath(Q(r.folder));
    case ListColumn::FileType:
        return Q(r.fileType.value_or(std::string()));
    case ListColumn::Crc:
        return Q(r.crc);
    case ListColumn::Offset:
        return QString::number(r.offset);
    case ListColumn::Encrypted:
        return Q(r.encrypted);
    case ListColumn::VolumeId:
        return Q(r.volumeid);
    case ListColumn::Comment:
        return Q(r.comment);
    }
    return {};
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() >= columnCount()) return {};
    const int row = index.row();
    const ListColumn column = columns_[static_cast<std::size_t>(index.column())];
    const ItemKind kind = Kind(row);
    if (kind == ItemKind::None) return {};
    if (role == KindRole) return static_cast<int>(kind);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(ColumnInfo(column).alignment | Qt::AlignVCenter);

    if (kind != ItemKind::Entry) {
        // The ".." and folder items have a caption and the folder icon, nothing else.
        if (column != ListColumn::FileName) return {};
        if (role == Qt::DisplayRole)
            return kind == ItemKind::Parent ? QStringLiteral("..") : Folder(row)->name;
        if (role == Qt::DecorationRole) return types_.Icon(types_.FolderIconIndex());
        if (role == PathRole && kind == ItemKind::Folder) return Folder(row)->path;
        return {};
    }

    const CatalogRow* r = CachedEntry(row - HeadCount());
    if (!r) return {};
    switch (role) {
    case Qt::DisplayRole:
        return EntryText(*r, column);
    case Qt::DecorationRole:
        return column == ListColumn::FileName ? QVariant(types_.Icon(r->iconId)) : QVariant();
    case RowIdRole:
        return QVariant::fromValue<qint64>(r->rowId);
    case DIndexRole:
        return r->dindex;
    case PathRole:
        return Q(r->FullPath());
    default:
        return {};
    }
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    const ListColumnInfo& info = ColumnInfo(columns_[static_cast<std::size_t>(section)]);
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(info.caption.data(),
                                   static_cast<qsizetype>(info.caption.size()));
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(info.alignment | Qt::AlignVCenter);
    return {};
}

} // namespace orvex::app
