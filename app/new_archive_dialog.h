// The New Archive dialog: a folder tree and a file list with check boxes (the checked files
// and folders are what goes into the archive), the archive's name, type and options, a
// password, and the split choice. Add files uses it too, with name and type fixed.
#pragma once

#include <QDialog>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "engine/core/tslConsts.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QSpinBox;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class QTreeView;

namespace orvex::app {

class Prompter;
class CheckedFileModel;

// Folder-structure items of the File tab, in their order.
enum FolderStructure {
    kMinimalStructure = 0,
    kIncludeSubFolders = 1,
    kFullPath = 2,
    kFullDrivePath = 3,
    kNoStructure = 4,
};

// Archive options of the File tab, in their order.
enum ArchiveOption {
    kIncludeHidden = 0,
    kIncludeEmptyDirs = 1,
    kResetDates = 2,
    kTranslateOem = 3
};

class TNewArchive_F : public QDialog {
    Q_OBJECT
public:
    enum class Mode { NewArchive, AddFiles };

    TNewArchive_F(Prompter& ask, QWidget* parent);
    ~TNewArchive_F() override;

    // The eight archive types of the type list, in order, and their extensions.
    static TArcType GetArcType(int item);
    static int ArcType2ItemIndex(TArcType t);
    static QString TypeExtension(int item);
    // The folder every checked item lies in: a folder item counts as itself, a file as its
    // folder. Paths without a trailing "/" ("/" for the root).
    static QString GetRelativeDirectory(const QStringList& items);
    // The folder every checked item lies in, a folder item counted by the folder that holds
    // it, so that a checked folder keeps its own name below it.
    static QString GetContainingDirectory(const QStringList& items);
    // The folder above path ("/a/b" -> "/a"); a path without one is returned unchanged.
    static QString GetPreviousDirPath(const QString& path);
    // path with its extension replaced by "." + ext, or given one when it has none.
    static QString WithExtension(const QString& path, const QString& ext);

    // Sets every control for a new archive; the list shows startFolder.
    void PrepareNew(int listType, const bool options[4], const QString& startFolder);
    // Sets every control for adding to archive (of type t): name and type fixed.
    void PrepareAdd(const QString& archive, TArcType t, int listType, const QString& startFolder);
    // Enables what PrepareAdd disabled.
    void FinishAdd();

    // ---- the checked items ----
    // Absolute paths, none below another.
    QStringList CheckedPaths() const;
    void SetChecked(const QString& path, bool on);
    void ClearChecked();
    // Shows folder in the list (and selects it in the tree).
    void ShowFolder(const QString& folder);
    QString ListFolder() const;

    // The size and the folder tree's width, as kept in the settings (0: keep the default).
    void RestoreLayout(int width, int height, int treeWidth);
    void SaveLayout(int& width, int& height, int& treeWidth) const;

    // 8 large icons, 9 list, anything else details.
    int ListType() const;
    void SetListType(int type);

    // Validates the choices; on success the dialog is accepted. Every failed check leaves it
    // open with a message.
    void ok_BClick();

    Mode CurrentMode() const { return mode_; }
    bool Option(ArchiveOption o) const;

    // ---- controls (named as the dialog's parts are) ----
    QTabWidget* Tabs = nullptr;
    QLineEdit* PathEdit_T = nullptr;
    QPushButton* SaveArchive_B = nullptr;
    QComboBox* ArchiveType_L = nullptr;
    QComboBox* Compression_L = nullptr;
    QButtonGroup* DirectoryStructureGroup = nullptr;
    QList<QCheckBox*> ArchiveOptions;
    QCheckBox* PasswordProtect_Check = nullptr;
    QLineEdit* Password1_T = nullptr;
    QLineEdit* Password2_T = nullptr;
    QButtonGroup* EncryptionGroup = nullptr;
    QButtonGroup* SplitGroup = nullptr;
    QSpinBox* SplitIntegerValue_T = nullptr;
    QPushButton* ok_B = nullptr;
    QPushButton* Cancel_B = nullptr;

    // ---- what ok_BClick settled on ----
    struct Result {
        QString archive; // the path, with its extension (new archive)
        TArcType type = atZip;
        QStringList items; // checked files and folders
        QString commonFolder;
        int structure = kMinimalStructure;
        int compression = 2; // 0 none, 1 fast, 2 normal, 3 best
        bool options[4] = {false, false, false, false};
        bool protect = false;
        QByteArray password; // UTF-8, as typed
        int encryption = 0;  // 0 traditional, 1..3 AES 128/192/256
        bool replaceExisting = false;
    };
    const Result& Choice() const { return result_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildBrowser(QWidget* host);
    QWidget* BuildFileTab();
    QWidget* BuildSecurityTab();
    QWidget* BuildSplitTab();
    void TypeChanged(int item);
    void BrowseForName();
    void ProtectToggled(bool on);
    void ListActivated(const QModelIndex& index);
    void TreeClicked(const QModelIndex& index);
    void GoTo(const QString& folder, bool record);
    void NewFolder();
    void ApplyHidden(bool show);
    void UpdateNavigation();
    void SyncTree();
    void RefreshChecks();
    // Offers a name for the new archive from the first checked item while the name field is
    // empty or holds the name offered before.
    void OfferName();

    Prompter& ask_;
    Mode mode_ = Mode::NewArchive;
    Result result_;
    std::shared_ptr<QSet<QString>> checked_;
    CheckedFileModel* treeModel_ = nullptr;
    CheckedFileModel* listModel_ = nullptr;
    QSplitter* split_ = nullptr;
    QTreeView* tree_ = nullptr;
    QStackedWidget* listStack_ = nullptr;
    QListView* iconList_ = nullptr;
    QTreeView* details_ = nullptr;
    QToolButton* back_ = nullptr;
    QToolButton* forward_ = nullptr;
    QToolButton* parent_ = nullptr;
    std::vector<QString> history_;
    int historyAt_ = -1;
    QString listFolder_;
    QString offeredName_;
    QWidget* securityTab_ = nullptr;
    QWidget* splitTab_ = nullptr;
    QLabel* splitValueLabel_ = nullptr;
};

} // namespace orvex::app
