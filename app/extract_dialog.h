// The Extract dialog: the destination folder picked in a tree of the file system (folders
// only, from "/"), whether all or only the selected entries are extracted, the options and how
// existing destination files are replaced. Created once with the first Extract and reused; the
// controls keep their state between uses except where the command sets them.
#pragma once

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QFileSystemModel;
class QTreeView;

namespace orvex::app {

class TRequestTextValue_F;

class TExtract_F : public QDialog {
    Q_OBJECT
public:
    // How an existing destination file is treated.
    enum Replacement { kConfirmAll = 0, kOverwriteOlder = 1, kOverwriteAll = 2 };

    explicit TExtract_F(QWidget* parent = nullptr);

    // Selects a folder in the tree (opening the folders above it); false when it is not an
    // existing folder.
    bool SelectFolder(const QString& path);
    // The folder selected in the tree; empty when none is.
    QString SelectedFolder() const;

    bool AllFiles() const;
    void SetAllFiles(bool all);
    bool RestoreFolders() const;
    void SetRestoreFolders(bool on);
    bool RestoreAttributes() const;
    bool OpenFolder() const;
    void SetOpenFolder(bool on);
    Replacement ReplacementChoice() const;
    void SetReplacementChoice(Replacement r);

    // Selects the parent of the selected folder.
    void ParentFolder();
    // Asks for a name and creates that folder below the selected one (backslashes are removed
    // from the name), then selects it. False when nothing was created.
    bool NewFolder();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void UpdateCaption();

    QFileSystemModel* model_ = nullptr;
    QTreeView* tree_ = nullptr;
    QButtonGroup* allFiles_ = nullptr;
    QCheckBox* restoreFolders_ = nullptr;
    QCheckBox* restoreAttributes_ = nullptr;
    QCheckBox* openFolder_ = nullptr;
    QButtonGroup* replacement_ = nullptr;
    TRequestTextValue_F* request_ = nullptr;
};

} // namespace orvex::app
