// The Extract dialog: the destination folder, shown and set in a path field (with completion)
// and picked with a tree of the file system as a helper (folders only, from "/"), whether the
// entries go into a folder named after the archive, whether all or only the selected entries
// are extracted, the options and how existing destination files are replaced. Created once with the
// first Extract and reused; the controls keep their state between uses except where the command
// sets them.
#pragma once

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QFileSystemModel;
class QLineEdit;
class QTreeView;

namespace orvex::app {

class TRequestTextValue_F;

class TExtract_F : public QDialog {
    Q_OBJECT
public:
    // How an existing destination file is treated.
    enum Replacement { kConfirmAll = 0, kOverwriteOlder = 1, kOverwriteAll = 2 };

    explicit TExtract_F(QWidget* parent = nullptr);

    // Sets the destination to an existing folder and shows it in the tree (opening the
    // folders above it); false when it is not an existing folder.
    bool SelectFolder(const QString& path);
    // The destination as the path field names it (absolute, cleaned); empty when the field is.
    // Only the field decides it: the tree changes it only when the user picks a folder there,
    // so folders that appear in the tree while the dialog is open never move it.
    QString SelectedFolder() const;
    QLineEdit* PathField() const { return path_; }

    // "Extract into a folder named after the archive", and the folder's name.
    bool IntoNamedFolder() const;
    void SetIntoNamedFolder(bool on, const QString& folderName);
    // Where the entries go: the destination, or the named folder below it.
    QString TargetFolder() const;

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

    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateCaption();
    // The tree follows the field when the field names an existing folder.
    void ShowInTree(const QString& path);

    QFileSystemModel* model_ = nullptr;
    QTreeView* tree_ = nullptr;
    QLineEdit* path_ = nullptr;
    QCheckBox* namedFolder_ = nullptr;
    QString namedFolderName_;
    bool keyInTree_ = false; // a key press in the tree is being handled
    QButtonGroup* allFiles_ = nullptr;
    QCheckBox* restoreFolders_ = nullptr;
    QCheckBox* restoreAttributes_ = nullptr;
    QCheckBox* openFolder_ = nullptr;
    QButtonGroup* replacement_ = nullptr;
    TRequestTextValue_F* request_ = nullptr;
};

} // namespace orvex::app
