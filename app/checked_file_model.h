// The file-system model behind the New Archive dialog's folder tree and file list: its first
// column carries check boxes over one set of checked paths that both views share.
#pragma once

#include <QFileSystemModel>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace orvex::app {

// True when path lies below folder; both are clean absolute paths ("/" is the root). A path
// is not below itself.
bool IsBelow(const QString& path, const QString& folder);

// A file-system model whose first column carries check boxes. The checked paths live in a set
// shared by the tree and the list; an item below a checked folder shows as checked too.
class CheckedFileModel : public QFileSystemModel {
public:
    CheckedFileModel(std::shared_ptr<QSet<QString>> checked, QObject* parent);

    // True when path or a folder above it is checked.
    bool IsChecked(const QString& path) const;

    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // Checking a folder takes in everything below it; an item inside a checked folder cannot
    // be unchecked on its own.
    void Set(const QString& path, bool on);

    // Tells the views to repaint the check boxes.
    void Repaint();

    // Called after every change of the checked set.
    std::function<void()> onChange;

private:
    std::shared_ptr<QSet<QString>> checked_;
};

} // namespace orvex::app
