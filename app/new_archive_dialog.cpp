#include "app/new_archive_dialog.h"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/checked_file_model.h"
#include "app/compress_choice.h"
#include "app/name_only_icons.h"
#include "app/prompter.h"
#include "engine/zip/zip_crypt.h"

namespace orvex::app {

namespace {

// A titled box of radio buttons, one per text, numbered from 0 in group.
QGroupBox* RadioBox(const QString& title, const char* objectName, const QStringList& texts,
                    QButtonGroup* group, QWidget* parent) {
    auto* box = new QGroupBox(title, parent);
    box->setObjectName(QLatin1String(objectName));
    auto* v = new QVBoxLayout(box);
    for (int i = 0; i < texts.size(); ++i) {
        auto* r = new QRadioButton(texts[i], box);
        group->addButton(r, i);
        v->addWidget(r);
    }
    return box;
}

struct TypeItem {
    const char* text;
    TArcType type;
    const char* ext;
};

const TypeItem kTypes[] = {
    {" Bh (BlakHole)", atBh, "bh"}, {" Cab (MakeCab)", atCab, "cab"},
    {" Jar (Jar)", atJar, "jar"},   {" Lha (Lha)", atLha, "lha"},
    {" Tar (Tar)", atTar, "tar"},   {" TarGz (TarGzip)", atTarGz, "tgz"},
    {" Zip", atZip, "zip"},         {" 7zip (SevenZip)", at7Zip, "7z"},
};
constexpr int kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);
constexpr int kZipItem = 6;

const char kSaveFilter[] =
    "BH Archive (BlackHole File) (*.bh);;Cab Archive (CAB File) (*.cab);;Jar Archive (Jar File) "
    "(*.jar);;LHA Archive (LHA File) (*.lha);;TAR Archive (TAR File) (*.tar);;TARGZ Archive "
    "(TARGZ File) (*.tgz);;ZIP Archive (ZIP File) (*.zip);;7ZIP Archive (7ZIP File) (*.7z "
    "7zip.*)";

QString Clean(const QString& path) {
    return QDir::cleanPath(path);
}

} // namespace

TNewArchive_F::TNewArchive_F(Prompter& ask, QWidget* parent)
    : QDialog(parent), ask_(ask), checked_(std::make_shared<QSet<QString>>()) {
    setObjectName(QStringLiteral("NewArchive_F"));
    setWindowTitle(tr(" New Archive"));
    setSizeGripEnabled(true);
    setMinimumSize(640, 460);
    resize(820, 560);

    auto* top = new QVBoxLayout(this);
    auto* browser = new QWidget(this);
    BuildBrowser(browser);
    top->addWidget(browser, 1);

    Tabs = new QTabWidget(this);
    Tabs->setObjectName(QStringLiteral("NewArchiveTabs"));
    Tabs->addTab(BuildFileTab(), tr("  File  "));
    securityTab_ = BuildSecurityTab();
    Tabs->addTab(securityTab_, tr("  Security  "));
    splitTab_ = BuildSplitTab();
    Tabs->addTab(splitTab_, tr(" Archive Splitting "));
    top->addWidget(Tabs);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ok_B = new QPushButton(tr("&OK"), this);
    ok_B->setObjectName(QStringLiteral("ok_B"));
    ok_B->setDefault(true);
    Cancel_B = new QPushButton(tr("&Cancel"), this);
    Cancel_B->setObjectName(QStringLiteral("Cancel_B"));
    buttons->addWidget(ok_B);
    buttons->addWidget(Cancel_B);
    top->addLayout(buttons);
    connect(ok_B, &QPushButton::clicked, this, [this] { ok_BClick(); });
    connect(Cancel_B, &QPushButton::clicked, this, &QDialog::reject);
}

TNewArchive_F::~TNewArchive_F() = default;

void TNewArchive_F::BuildBrowser(QWidget* host) {
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QToolBar(host);
    auto tool = [&](const QString& text, const char* name) {
        auto* b = new QToolButton(bar);
        b->setText(text);
        b->setObjectName(QLatin1String(name));
        bar->addWidget(b);
        return b;
    };
    back_ = tool(tr("Back"), "MoveBackButton");
    forward_ = tool(tr("Forward"), "MoveForwardButton");
    parent_ = tool(tr("Parent Folder"), "ParentButton");
    QToolButton* newFolder = tool(tr("New Folder"), "NewFolderButton");
    bar->addSeparator();
    QToolButton* large = tool(tr("Show Large Icons"), "LargeIconsButton");
    QToolButton* list = tool(tr("Show List"), "ListButton");
    QToolButton* report = tool(tr("Show Details"), "ReportButton");
    layout->addWidget(bar);

    auto* split = new QSplitter(host);
    split_ = split;
    treeModel_ = new CheckedFileModel(checked_, this);
    treeModel_->setIconProvider(NameOnlyIcons());
    treeModel_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    treeModel_->setRootPath(QStringLiteral("/"));
    treeModel_->setReadOnly(true);
    tree_ = new QTreeView(split);
    tree_->setObjectName(QStringLiteral("ShellTree"));
    tree_->setModel(treeModel_);
    for (int c = 1; c < treeModel_->columnCount(); ++c)
        tree_->hideColumn(c);
    tree_->setHeaderHidden(true);
    tree_->setRootIndex(treeModel_->index(QStringLiteral("/")));

    listModel_ = new CheckedFileModel(checked_, this);
    listModel_->setIconProvider(NameOnlyIcons());
    listModel_->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::AllDirs);
    listModel_->setReadOnly(true);
    listStack_ = new QStackedWidget(split);
    iconList_ = new QListView(listStack_);
    iconList_->setObjectName(QStringLiteral("ShellList"));
    iconList_->setModel(listModel_);
    iconList_->setWrapping(true);
    iconList_->setResizeMode(QListView::Adjust);
    details_ = new QTreeView(listStack_);
    details_->setObjectName(QStringLiteral("ShellListDetails"));
    details_->setModel(listModel_);
    details_->setRootIsDecorated(false);
    details_->setItemsExpandable(false);
    details_->header()->resizeSection(0, 260);
    listStack_->addWidget(iconList_);
    listStack_->addWidget(details_);
    split->addWidget(tree_);
    split->addWidget(listStack_);
    split->setStretchFactor(1, 2);
    layout->addWidget(split, 1);

    // Both views show the same check marks.
    treeModel_->onChange = [this] {
        RefreshChecks();
        OfferName();
    };
    listModel_->onChange = [this] {
        RefreshChecks();
        OfferName();
    };

    // The tree loads folders in the background: once the folders above the list's folder are
    // read, it is expanded down to that folder.
    connect(treeModel_, &QFileSystemModel::directoryLoaded, this, [this](const QString& loaded) {
        if (listFolder_ == loaded || IsBelow(listFolder_, loaded)) SyncTree();
    });
    connect(tree_, &QTreeView::clicked, this, [this](const QModelIndex& i) { TreeClicked(i); });
    // Double-click opens a folder; files are never opened or run from here.
    connect(iconList_, &QListView::doubleClicked, this,
            [this](const QModelIndex& i) { ListActivated(i); });
    connect(details_, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& i) { ListActivated(i); });
    connect(back_, &QToolButton::clicked, this, [this] {
        if (historyAt_ > 0) GoTo(history_[static_cast<std::size_t>(--historyAt_)], false);
    });
    connect(forward_, &QToolButton::clicked, this, [this] {
        if (historyAt_ + 1 < static_cast<int>(history_.size()))
            GoTo(history_[static_cast<std::size_t>(++historyAt_)], false);
    });
    connect(parent_, &QToolButton::clicked, this, [this] {
        if (listFolder_ != QLatin1String("/")) GoTo(GetPreviousDirPath(listFolder_), true);
    });
    connect(newFolder, &QToolButton::clicked, this, [this] { NewFolder(); });
    connect(large, &QToolButton::clicked, this, [this] { SetListType(8); });
    connect(list, &QToolButton::clicked, this, [this] { SetListType(9); });
    connect(report, &QToolButton::clicked, this, [this] { SetListType(0); });
}

QWidget* TNewArchive_F::BuildFileTab() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("NewArchiveFileTab"));
    auto* grid = new QGridLayout(page);

    auto* form = new QFormLayout;
    auto* pathRow = new QHBoxLayout;
    PathEdit_T = new QLineEdit(page);
    PathEdit_T->setObjectName(QStringLiteral("PathEdit_T"));
    SaveArchive_B = new QPushButton(QStringLiteral("..."), page);
    SaveArchive_B->setObjectName(QStringLiteral("SaveArchive_B"));
    SaveArchive_B->setFixedWidth(32);
    pathRow->addWidget(PathEdit_T, 1);
    pathRow->addWidget(SaveArchive_B);
    form->addRow(tr("Save Archive As :"), pathRow);
    ArchiveType_L = new QComboBox(page);
    ArchiveType_L->setObjectName(QStringLiteral("ArchiveType_L"));
    for (const TypeItem& t : kTypes)
        ArchiveType_L->addItem(QLatin1String(t.text));
    form->addRow(tr("Archive Type :"), ArchiveType_L);
    Compression_L = new QComboBox(page);
    Compression_L->setObjectName(QStringLiteral("Compression_L"));
    Compression_L->addItems(
        {tr(" No Compression"), tr(" Fast"), tr(" Normal"), tr(" Best Compression")});
    form->addRow(tr("Compression :"), Compression_L);
    grid->addLayout(form, 0, 0, 2, 1);

    DirectoryStructureGroup = new QButtonGroup(this);
    QGroupBox* structure = RadioBox(tr(" Archive folder structure "), "DirectoryStructureGroup",
                                    {tr("Minimal directory structure"), tr("Include sub folders"),
                                     tr("Include full path"), tr("Include full drive/path"),
                                     tr("No directory structure")},
                                    DirectoryStructureGroup, page);
    grid->addWidget(structure, 0, 1, 2, 1);

    auto* options = new QGroupBox(page);
    options->setObjectName(QStringLiteral("ArchiveOptions"));
    auto* ov = new QVBoxLayout(options);
    for (const QString& text : {tr("Include hidden files"), tr("Include empty directories"),
                                tr("Reset file dates"), tr("Translate OEM char")}) {
        auto* c = new QCheckBox(text, options);
        ArchiveOptions << c;
        ov->addWidget(c);
    }
    grid->addWidget(options, 0, 2, 2, 1);

    connect(ArchiveType_L, &QComboBox::currentIndexChanged, this,
            [this](int i) { TypeChanged(i); });
    connect(SaveArchive_B, &QPushButton::clicked, this, [this] { BrowseForName(); });
    connect(ArchiveOptions[kIncludeHidden], &QCheckBox::toggled, this,
            [this](bool on) { ApplyHidden(on); });
    return page;
}

QWidget* TNewArchive_F::BuildSecurityTab() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("NewArchiveSecurityTab"));
    auto* h = new QHBoxLayout(page);
    auto* left = new QVBoxLayout;
    PasswordProtect_Check = new QCheckBox(tr("  Password Protect :"), page);
    PasswordProtect_Check->setObjectName(QStringLiteral("PasswordProtect_Check"));
    left->addWidget(PasswordProtect_Check);
    auto* form = new QFormLayout;
    Password1_T = new QLineEdit(page);
    Password1_T->setObjectName(QStringLiteral("Password1_T"));
    Password2_T = new QLineEdit(page);
    Password2_T->setObjectName(QStringLiteral("Password2_T"));
    for (QLineEdit* e : {Password1_T, Password2_T}) {
        e->setEchoMode(QLineEdit::Password);
        e->setMaxLength(250);
    }
    form->addRow(tr("Archive password :"), Password1_T);
    form->addRow(tr("Retype password :"), Password2_T);
    left->addLayout(form);
    left->addStretch(1);
    h->addLayout(left, 1);

    EncryptionGroup = new QButtonGroup(this);
    QGroupBox* enc = RadioBox(
        tr(" Encryption "), "EncryptionGroup",
        {tr("Zip 2.0 Compatible"), tr("128 bit AES2"), tr("192 bit AES2"), tr("256 bit AES2")},
        EncryptionGroup, page);
    h->addWidget(enc);
    connect(PasswordProtect_Check, &QCheckBox::toggled, this,
            [this](bool on) { ProtectToggled(on); });
    return page;
}

QWidget* TNewArchive_F::BuildSplitTab() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("NewArchiveOptionsTab"));
    auto* grid = new QGridLayout(page);
    SplitGroup = new QButtonGroup(this);
    const QStringList items = {tr(" No Split"),
                               tr(" Floppy 1 Mbit Split"),
                               tr(" Floppy 120 Mbit Split"),
                               tr(" Floppy 144 Mbit Split"),
                               tr(" Floppy 288 Mbit Split"),
                               tr(" Zip Disk 100 Mbit split"),
                               tr(" Zip Disk 250 Mbit split"),
                               tr(" CDRom 650 Mbit split"),
                               tr(" CDRom 700 Mbit split"),
                               tr(" DVD 4700 Mbit split"),
                               tr(" Other split size..")};
    for (int i = 0; i < items.size(); ++i) {
        auto* r = new QRadioButton(items[i], page);
        SplitGroup->addButton(r, i);
        grid->addWidget(r, i % 6, i / 6);
    }
    splitValueLabel_ = new QLabel(tr("Mbit :"), page);
    SplitIntegerValue_T = new QSpinBox(page);
    SplitIntegerValue_T->setObjectName(QStringLiteral("SplitIntegerValue_T"));
    SplitIntegerValue_T->setRange(1, 999999999);
    grid->addWidget(splitValueLabel_, 5, 1);
    grid->addWidget(SplitIntegerValue_T, 5, 2);
    auto showValue = [this] {
        const bool other = SplitGroup->checkedId() == 10;
        splitValueLabel_->setVisible(other);
        SplitIntegerValue_T->setVisible(other);
    };
    connect(SplitGroup, &QButtonGroup::idToggled, this, showValue);
    return page;
}

// ---- helpers ----

TArcType TNewArchive_F::GetArcType(int item) {
    return item >= 0 && item < kTypeCount ? kTypes[item].type : atZip;
}

int TNewArchive_F::ArcType2ItemIndex(TArcType t) {
    switch (t) {
    case atBh:
        return 0;
    case atCab:
        return 1;
    case atJar:
        return 2;
    case atLha:
        return 3;
    case atTar:
        return 4;
    case atTarGz:
        return 5;
    default:
        return kZipItem;
    }
}

QString TNewArchive_F::TypeExtension(int item) {
    return item >= 0 && item < kTypeCount ? QLatin1String(kTypes[item].ext) : QStringLiteral("zip");
}

QString TNewArchive_F::GetRelativeDirectory(const QStringList& items) {
    QString common;
    bool first = true;
    for (const QString& item : items) {
        const QString path = Clean(item);
        QString folder = QFileInfo(path).isDir() ? path : QFileInfo(path).path();
        if (first) {
            common = folder;
            first = false;
            continue;
        }
        while (common != folder && !IsBelow(folder, common))
            common = GetPreviousDirPath(common);
    }
    return common;
}

QString TNewArchive_F::GetContainingDirectory(const QStringList& items) {
    QStringList holders;
    for (const QString& item : items) {
        const QString path = Clean(item);
        holders << (QFileInfo(path).isDir() ? GetPreviousDirPath(path) : path);
    }
    return GetRelativeDirectory(holders);
}

void TNewArchive_F::OfferName() {
    if (mode_ != Mode::NewArchive) return;
    const QString typed = PathEdit_T->text();
    if (!typed.isEmpty() && typed != offeredName_) return; // the user's own name stays
    const QStringList items = CheckedPaths();
    QString name;
    if (!items.isEmpty()) {
        const QFileInfo first(items.first());
        name = first.isDir() ? first.fileName() : first.completeBaseName();
        if (name.isEmpty()) name = first.fileName();
        if (!name.isEmpty())
            name = WithExtension(name, TypeExtension(ArchiveType_L->currentIndex()));
    }
    offeredName_ = name;
    PathEdit_T->setText(name);
}

QString TNewArchive_F::GetPreviousDirPath(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const int slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return path;
    return slash == 0 ? QStringLiteral("/") : p.left(slash);
}

QString TNewArchive_F::WithExtension(const QString& path, const QString& ext) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    // A leading dot names a hidden file, not an extension.
    const bool hasExt = dot > slash + 1;
    return (hasExt ? path.left(dot) : path) + QLatin1Char('.') + ext;
}

// ---- set-up for the two commands ----

void TNewArchive_F::PrepareNew(int listType, const bool options[4], const QString& startFolder) {
    mode_ = Mode::NewArchive;
    SetListType(listType);
    Tabs->setTabVisible(1, true);
    Tabs->setTabVisible(2, true);
    ArchiveType_L->setCurrentIndex(kZipItem);
    setWindowTitle(tr("Select files for new archive"));
    Compression_L->setCurrentIndex(2);
    DirectoryStructureGroup->button(kMinimalStructure)->setChecked(true);
    SplitGroup->button(0)->setChecked(true);
    SplitIntegerValue_T->setValue(1);
    PathEdit_T->clear();
    offeredName_.clear();
    Tabs->setCurrentIndex(0);
    PasswordProtect_Check->setChecked(false);
    Password1_T->clear();
    Password2_T->clear();
    EncryptionGroup->button(0)->setChecked(true);
    ProtectToggled(false);
    for (int i = 0; i < 4; ++i)
        ArchiveOptions[i]->setChecked(options[i]);
    ApplyHidden(options[kIncludeHidden]);
    ClearChecked();
    history_.clear();
    historyAt_ = -1;
    ShowFolder(startFolder);
}

void TNewArchive_F::PrepareAdd(const QString& archive, TArcType t, int listType,
                               const QString& startFolder) {
    mode_ = Mode::AddFiles;
    SetListType(listType);
    setWindowTitle(tr("Add files to: ") + archive);
    PathEdit_T->setText(archive);
    PathEdit_T->setEnabled(false);
    SaveArchive_B->setEnabled(false);
    {
        const QSignalBlocker quiet(ArchiveType_L);
        ArchiveType_L->setCurrentIndex(ArcType2ItemIndex(t));
    }
    ArchiveType_L->setEnabled(false);
    Tabs->setTabVisible(1, true);
    Tabs->setTabVisible(2, false);
    Compression_L->setCurrentIndex(2);
    Compression_L->setEnabled(false);
    DirectoryStructureGroup->button(kMinimalStructure)->setChecked(true);
    for (int i = kFullPath; i <= kNoStructure; ++i)
        DirectoryStructureGroup->button(i)->setEnabled(false);
    ArchiveOptions[kResetDates]->setChecked(false);
    SplitGroup->button(0)->setChecked(true);
    SplitIntegerValue_T->setValue(1);
    Tabs->setCurrentIndex(0);
    PasswordProtect_Check->setChecked(false);
    Password1_T->clear();
    Password2_T->clear();
    EncryptionGroup->button(0)->setChecked(true);
    ProtectToggled(false);
    ClearChecked();
    history_.clear();
    historyAt_ = -1;
    ShowFolder(startFolder);
}

void TNewArchive_F::FinishAdd() {
    PathEdit_T->setEnabled(true);
    ArchiveType_L->setEnabled(true);
    SaveArchive_B->setEnabled(true);
    for (int i = kFullPath; i <= kNoStructure; ++i)
        DirectoryStructureGroup->button(i)->setEnabled(true);
    Compression_L->setEnabled(true);
}

// ---- browser ----

QStringList TNewArchive_F::CheckedPaths() const {
    QStringList out(checked_->begin(), checked_->end());
    out.sort();
    return out;
}

void TNewArchive_F::SetChecked(const QString& path, bool on) {
    listModel_->Set(Clean(path), on);
}

void TNewArchive_F::ClearChecked() {
    checked_->clear();
    RefreshChecks();
}

void TNewArchive_F::RefreshChecks() {
    treeModel_->Repaint();
    listModel_->Repaint();
    tree_->viewport()->update();
    iconList_->viewport()->update();
    details_->viewport()->update();
}

void TNewArchive_F::ShowFolder(const QString& folder) {
    QString f = Clean(folder.isEmpty() ? QDir::homePath() : folder);
    if (!QFileInfo(f).isDir()) f = QDir::homePath();
    GoTo(f, true);
}

QString TNewArchive_F::ListFolder() const {
    return listFolder_;
}

void TNewArchive_F::GoTo(const QString& folder, bool record) {
    listFolder_ = folder;
    if (record) {
        history_.resize(static_cast<std::size_t>(historyAt_ + 1));
        history_.push_back(folder);
        historyAt_ = static_cast<int>(history_.size()) - 1;
    }
    const QModelIndex root = listModel_->setRootPath(folder);
    iconList_->setRootIndex(root);
    details_->setRootIndex(root);
    SyncTree();
    UpdateNavigation();
}

void TNewArchive_F::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    QTimer::singleShot(0, this, [this] { SyncTree(); });
}

// Expands the tree down to the list's folder as far as the folders are read; expanding one
// makes the model read it, and directoryLoaded brings us back for the next level.
void TNewArchive_F::SyncTree() {
    QModelIndex deepest;
    QString prefix;
    const QStringList parts = listFolder_.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (int i = -1; i < parts.size(); ++i) {
        prefix =
            i < 0 ? QStringLiteral("/")
                  : (prefix == QLatin1String("/") ? prefix : prefix + QLatin1Char('/')) + parts[i];
        const QModelIndex node = treeModel_->index(prefix);
        if (!node.isValid()) break;
        deepest = node;
        if (prefix != listFolder_) tree_->expand(node);
    }
    if (!deepest.isValid()) return;
    tree_->setCurrentIndex(deepest);
    tree_->scrollTo(deepest);
}

void TNewArchive_F::UpdateNavigation() {
    back_->setEnabled(historyAt_ > 0);
    forward_->setEnabled(historyAt_ + 1 < static_cast<int>(history_.size()));
    parent_->setEnabled(listFolder_ != QLatin1String("/"));
}

void TNewArchive_F::TreeClicked(const QModelIndex& index) {
    const QString path = Clean(treeModel_->filePath(index));
    if (path != listFolder_) GoTo(path, true);
}

void TNewArchive_F::ListActivated(const QModelIndex& index) {
    if (listModel_->isDir(index)) GoTo(Clean(listModel_->filePath(index)), true);
}

void TNewArchive_F::NewFolder() {
    const std::optional<QString> name =
        ask_.Text(this, tr("Create Directory"), QString(), QString());
    if (!name) return;
    QString n = name->trimmed();
    n.remove(QLatin1Char('\\'));
    n.remove(QLatin1Char('/'));
    if (n.isEmpty() || n == QLatin1String(".") || n == QLatin1String("..")) return;
    QDir(listFolder_).mkdir(n);
}

void TNewArchive_F::ApplyHidden(bool show) {
    for (CheckedFileModel* m : {treeModel_, listModel_}) {
        QDir::Filters f = m->filter();
        f.setFlag(QDir::Hidden, show);
        m->setFilter(f);
    }
}

void TNewArchive_F::RestoreLayout(int width, int height, int treeWidth) {
    if (width > 0 && height > 0) resize(std::max(width, 640), std::max(height, 460));
    if (treeWidth > 0) {
        const int total = std::max(split_->width(), treeWidth + 100);
        split_->setSizes({treeWidth, total - treeWidth});
    }
}

void TNewArchive_F::SaveLayout(int& width, int& height, int& treeWidth) const {
    width = this->width();
    height = this->height();
    treeWidth = split_->sizes().value(0);
}

int TNewArchive_F::ListType() const {
    if (listStack_->currentWidget() == details_) return 0;
    return iconList_->viewMode() == QListView::IconMode ? 8 : 9;
}

void TNewArchive_F::SetListType(int type) {
    if (type == 8 || type == 9) {
        iconList_->setViewMode(type == 8 ? QListView::IconMode : QListView::ListMode);
        iconList_->setIconSize(type == 8 ? QSize(48, 48) : QSize(16, 16));
        iconList_->setGridSize(type == 8 ? QSize(96, 80) : QSize());
        iconList_->setWrapping(true);
        iconList_->setFlow(type == 8 ? QListView::LeftToRight : QListView::TopToBottom);
        listStack_->setCurrentWidget(iconList_);
    } else {
        listStack_->setCurrentWidget(details_);
    }
}

// ---- the File and Security tabs ----

void TNewArchive_F::TypeChanged(int item) {
    const QString path = PathEdit_T->text();
    if (!path.isEmpty() && PathEdit_T->isEnabled()) {
        const bool offered = path == offeredName_;
        PathEdit_T->setText(WithExtension(path, TypeExtension(item)));
        if (offered) offeredName_ = PathEdit_T->text();
    }
}

void TNewArchive_F::BrowseForName() {
    const std::optional<QString> chosen = ask_.SaveFileName(
        this, tr("Save Archive As"), PathEdit_T->text(), QLatin1String(kSaveFilter));
    if (!chosen || chosen->isEmpty()) return;
    // The type follows the extension of the chosen name.
    const QString ext = QFileInfo(*chosen).suffix().toLower();
    for (int i = 0; i < kTypeCount; ++i) {
        if (ext == QLatin1String(kTypes[i].ext)) {
            const QSignalBlocker quiet(ArchiveType_L);
            ArchiveType_L->setCurrentIndex(i);
        }
    }
    PathEdit_T->setText(*chosen);
}

void TNewArchive_F::ProtectToggled(bool on) {
    Password1_T->setEnabled(on);
    Password2_T->setEnabled(on);
    for (QAbstractButton* b : EncryptionGroup->buttons())
        b->setEnabled(on);
}

bool TNewArchive_F::Option(ArchiveOption o) const {
    return ArchiveOptions[o]->isChecked();
}

// ---- OK ----

void TNewArchive_F::ok_BClick() {
    Result r;
    const bool newArchive = mode_ == Mode::NewArchive;
    r.archive = PathEdit_T->text().trimmed();
    r.items = CheckedPaths();
    if (r.items.isEmpty()) {
        listStack_->currentWidget()->setFocus();
        ask_.Information(this, tr("Please select files to archive."));
        return;
    }
    if (r.archive.isEmpty()) {
        Tabs->setCurrentIndex(0);
        PathEdit_T->setFocus();
        ask_.Information(this, tr("Please select name for Archive."));
        return;
    }

    // Passwords are taken exactly as typed: blanks are part of a password.
    r.protect = PasswordProtect_Check->isChecked();
    r.encryption = std::max(0, EncryptionGroup->checkedId());
    if (r.protect) {
        const QString p1 = Password1_T->text();
        const QString p2 = Password2_T->text();
        if (p1 != p2) {
            Tabs->setCurrentIndex(1);
            Password1_T->clear();
            Password2_T->clear();
            Password1_T->setFocus();
            ask_.Information(this, tr("Passwords do not match. Please re-enter passwords."));
            return;
        }
        if (p1.isEmpty()) {
            Tabs->setCurrentIndex(1);
            Password1_T->setFocus();
            ask_.Information(this, tr("Please enter password or uncheck \"Password protect\"."));
            return;
        }
        r.password = p1.toUtf8();
        if (r.encryption > 0 && static_cast<std::size_t>(r.password.size()) > kAesMaxPassword) {
            Tabs->setCurrentIndex(1);
            Password1_T->setFocus();
            ask_.Information(this, QString::fromUtf8(kAesPasswordTooLong.data(),
                                                     static_cast<int>(kAesPasswordTooLong.size())));
            return;
        }
    }

    const int typeItem = ArchiveType_L->currentIndex();
    if (newArchive) {
        r.type = GetArcType(typeItem);
        if (!HasWriter(r.type)) {
            Tabs->setCurrentIndex(0);
            ArchiveType_L->setFocus();
            ask_.Information(this, kTypeCannotChangeText);
            return;
        }
        if (SplitGroup->checkedId() > 0) {
            Tabs->setCurrentIndex(2);
            ask_.Information(this, tr("Splitting an archive into parts is not available. "
                                      "Choose \" No Split\" to write one archive file."));
            return;
        }
        if (QFileInfo(r.archive).suffix().isEmpty() ||
            QFileInfo(r.archive).completeBaseName().isEmpty()) {
            QString ext = TypeExtension(typeItem);
            if (GetArcType(typeItem) == atCab) ext = QStringLiteral("Cab");
            r.archive += QLatin1Char('.') + ext;
        }
        // A name without a folder is written where the dialog was browsing.
        const QString base = listFolder_.isEmpty() ? QDir::currentPath() : listFolder_;
        r.archive = QDir::cleanPath(QDir(base).absoluteFilePath(r.archive));
        const QFileInfo target(r.archive);
        if (target.isDir()) {
            Tabs->setCurrentIndex(0);
            PathEdit_T->setFocus();
            ask_.Information(this, r.archive + tr(" is a folder."));
            return;
        }
        if (target.exists()) {
            // The old file stays until the new archive is complete; only then it is replaced.
            if (!ask_.YesNo(this, QLatin1Char('"') + target.fileName() + QLatin1Char('"') +
                                      tr(" : already exists, ") + QStringLiteral("\n\n") +
                                      tr("do you want overwrite the file")))
                return;
            r.replaceExisting = true;
        }
    }

    r.structure = std::max(0, DirectoryStructureGroup->checkedId());
    r.compression = Compression_L->currentIndex();
    for (int i = 0; i < 4; ++i)
        r.options[i] = ArchiveOptions[i]->isChecked();
    // A new archive keeps a checked folder's own name as its top folder; Add names what it
    // adds below the folder the list shows, as before.
    r.commonFolder = newArchive && r.structure == kMinimalStructure
                         ? GetContainingDirectory(r.items)
                         : GetRelativeDirectory(r.items);
    result_ = r;
    ClearChecked();
    accept();
}

} // namespace orvex::app
