#include "app/checked_file_model.h"

#include <QDir>

namespace orvex::app {

bool IsBelow(const QString& path, const QString& folder) {
    if (folder == QLatin1String("/")) return path.size() > 1 && path.startsWith(QLatin1Char('/'));
    return path.size() > folder.size() && path.startsWith(folder) &&
           path.at(folder.size()) == QLatin1Char('/');
}

CheckedFileModel::CheckedFileModel(std::shared_ptr<QSet<QString>> checked, QObject* parent)
    : QFileSystemModel(parent), checked_(std::move(checked)) {}

bool CheckedFileModel::IsChecked(const QString& path) const {
    for (QString p = path;;) {
        if (checked_->contains(p)) return true;
        if (p == QLatin1String("/") || p.isEmpty()) return false;
        const int slash = p.lastIndexOf(QLatin1Char('/'));
        if (slash < 0) return false;
        p = slash == 0 ? QStringLiteral("/") : p.left(slash);
    }
}

Qt::ItemFlags CheckedFileModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QFileSystemModel::flags(index);
    if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant CheckedFileModel::data(const QModelIndex& index, int role) const {
    if (role == Qt::CheckStateRole && index.column() == 0)
        return IsChecked(QDir::cleanPath(filePath(index))) ? Qt::Checked : Qt::Unchecked;
    return QFileSystemModel::data(index, role);
}

bool CheckedFileModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || index.column() != 0)
        return QFileSystemModel::setData(index, value, role);
    Set(QDir::cleanPath(filePath(index)), value.toInt() == Qt::Checked);
    return true;
}

void CheckedFileModel::Set(const QString& path, bool on) {
    if (on) {
        for (auto it = checked_->begin(); it != checked_->end();) {
            if (IsBelow(*it, path))
                it = checked_->erase(it);
            else
                ++it;
        }
        checked_->insert(path);
    } else {
        checked_->remove(path);
    }
    if (onChange) onChange();
}

void CheckedFileModel::Repaint() {
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, 0));
}

} // namespace orvex::app
