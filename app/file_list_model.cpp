#include "app/file_list_model.h"

#include <QCollator>

#include <algorithm>

#include "app/comment_dialog.h"
#include "app/size_text.h"

namespace orvex::app {

namespace {

QString Q(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Names compared as people read them: runs of digits by their value ("file2" before
// "file10"), the text between them in the collator's order (the locale's, letter case aside).
// Done here rather than through the collator's numeric mode, which not every collation
// back end offers.
int NaturalCompare(const QCollator& collator, const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = a.at(i).isDigit(), db = b.at(j).isDigit();
        qsizetype ei = i, ej = j;
        while (ei < a.size() && a.at(ei).isDigit() == da)
            ++ei;
        while (ej < b.size() && b.at(ej).isDigit() == db)
            ++ej;
        const QStringView ra = QStringView(a).mid(i, ei - i), rb = QStringView(b).mid(j, ej - j);
        int c = 0;
        if (da && db) {
            // By value: without leading zeros, the longer run is the larger number.
            qsizetype za = 0, zb = 0;
            while (za + 1 < ra.size() && ra.at(za) == QLatin1Char('0'))
                ++za;
            while (zb + 1 < rb.size() && rb.at(zb) == QLatin1Char('0'))
                ++zb;
            const QStringView va = ra.mid(za), vb = rb.mid(zb);
            c = va.size() != vb.size() ? (va.size() < vb.size() ? -1 : 1) : va.compare(vb);
        } else {
            c = collator.compare(ra, rb);
        }
        if (c != 0) return c < 0 ? -1 : 1;
        i = ei;
        j = ej;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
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

void FileListModel::SortEntries(ListColumn column, bool descending) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const bool numeric = column == ListColumn::DateTime || column == ListColumn::Packed ||
                         column == ListColumn::Unpacked || column == ListColumn::Ratio ||
                         column == ListColumn::Offset;
    struct Keyed {
        Int64 rowId;
        QString text;
        double number;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rowIds_.size());
    for (Int64 id : rowIds_) {
        Keyed k{id, QString(), 0};
        std::optional<CatalogRow> row;
        try {
            row = catalog_.Row(id);
        } catch (const CatalogError&) {
        }
        if (row) {
            switch (column) {
            case ListColumn::DateTime:
                k.number = row->datetime;
                break;
            case ListColumn::Packed:
                k.number = static_cast<double>(row->packed);
                break;
            case ListColumn::Unpacked:
                k.number = static_cast<double>(row->unpacked);
                break;
            case ListColumn::Ratio:
                k.number = row->ratio;
                break;
            case ListColumn::Offset:
                k.number = static_cast<double>(row->offset);
                break;
            default:
                if (column == ListColumn::FileType) ResolveType(*row);
                k.text = EntryText(*row, column).toString();
                break;
            }
        }
        keyed.push_back(std::move(k));
    }
    auto compare = [&](const Keyed& a, const Keyed& b) {
        const int c = numeric ? (a.number < b.number   ? -1
                                 : a.number > b.number ? 1
                                                       : 0)
                              : NaturalCompare(collator, a.text, b.text);
        return descending ? c > 0 : c < 0;
    };
    std::stable_sort(keyed.begin(), keyed.end(), compare);
    beginResetModel();
    for (std::size_t i = 0; i < keyed.size(); ++i)
        rowIds_[i] = keyed[i].rowId;
    if (column == ListColumn::FileName)
        std::stable_sort(folders_.begin(), folders_.end(),
                         [&](const FolderItem& a, const FolderItem& b) {
                             const int c = NaturalCompare(collator, a.name, b.name);
                             return descending ? c > 0 : c < 0;
                         });
    pages_.clear();
    pageOrder_.clear();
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
        // Read as the comment dialog reads it: UTF-8 when it is, else the ANSI code page.
        return CommentText(r.comment);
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
