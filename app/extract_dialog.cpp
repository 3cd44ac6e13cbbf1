#include "app/extract_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/name_only_icons.h"
#include "app/prompter.h"
#include "app/request_text_dialog.h"

namespace orvex::app {

namespace {

QRadioButton* Radio(QWidget* parent, QButtonGroup* group, int id, const QString& text,
                    const char* name) {
    auto* b = new QRadioButton(text, parent);
    b->setObjectName(QLatin1String(name));
    group->addButton(b, id);
    return b;
}

QCheckBox* Check(QWidget* parent, const QString& text, const char* name) {
    auto* c = new QCheckBox(text, parent);
    c->setObjectName(QLatin1String(name));
    return c;
}

QToolButton* Tool(QWidget* parent, QStyle::StandardPixmap icon, const QString& hint,
                  const char* name) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setIcon(parent->style()->standardIcon(icon));
    b->setToolTip(hint);
    return b;
}

} // namespace

TExtract_F::TExtract_F(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Extract_F"));

    model_ = new QFileSystemModel(this);
    model_->setIconProvider(NameOnlyIcons());
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
    model_->setRootPath(QStringLiteral("/"));

    tree_ = new QTreeView(this);
    tree_->setObjectName(QStringLiteral("ShellTree"));
    tree_->setModel(model_);
    for (int c = 1; c < model_->columnCount(); ++c)
        tree_->hideColumn(c);
    tree_->header()->hide();
    tree_->setMinimumSize(300, 320);
    // Only a pick by the user moves the destination: a click or a key in the tree. Rows the
    // model inserts (a folder another program creates) never do.
    auto pickedInTree = [this](const QModelIndex& index) {
        if (!index.isValid()) return;
        path_->setText(model_->filePath(index));
    };
    connect(tree_, &QTreeView::clicked, this, pickedInTree);
    connect(tree_, &QTreeView::activated, this, pickedInTree);
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this, pickedInTree](const QModelIndex& current) {
                if (keyInTree_) pickedInTree(current);
            });

    tree_->installEventFilter(this);

    path_ = new QLineEdit(this);
    path_->setObjectName(QStringLiteral("DestinationPath_T"));
    auto* completionModel = new QFileSystemModel(this);
    completionModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
    completionModel->setRootPath(QStringLiteral("/"));
    auto* completer = new QCompleter(completionModel, this);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    path_->setCompleter(completer);
    connect(path_, &QLineEdit::textChanged, this, [this](const QString& text) {
        ShowInTree(text);
        UpdateCaption();
    });
    auto* pathLabel = new QLabel(tr("Destination:"), this);
    pathLabel->setBuddy(path_);
    namedFolder_ = new QCheckBox(tr("Extract into a folder named after the archive"), this);
    namedFolder_->setObjectName(QStringLiteral("NamedFolder_C"));
    connect(namedFolder_, &QCheckBox::toggled, this, [this] { UpdateCaption(); });
    // The model lists folders in the background: once the rows around the selected folder
    // arrive, bring it into view.
    connect(model_, &QFileSystemModel::directoryLoaded, this, [this] {
        if (tree_->currentIndex().isValid())
            tree_->scrollTo(tree_->currentIndex(), QAbstractItemView::PositionAtCenter);
    });

    auto* parentButton =
        Tool(this, QStyle::SP_FileDialogToParent, tr("Parent Folder"), "ParentButton");
    auto* newFolderButton =
        Tool(this, QStyle::SP_FileDialogNewFolder, tr("New Folder"), "NewFolderButton");
    connect(parentButton, &QToolButton::clicked, this, &TExtract_F::ParentFolder);
    connect(newFolderButton, &QToolButton::clicked, this, [this] { NewFolder(); });

    auto* tools = new QHBoxLayout;
    tools->addWidget(parentButton);
    tools->addWidget(newFolderButton);
    tools->addStretch();
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(pathLabel);
    pathRow->addWidget(path_, 1);
    auto* left = new QVBoxLayout;
    left->addLayout(pathRow);
    left->addWidget(namedFolder_);
    left->addLayout(tools);
    left->addWidget(tree_, 1);

    auto* from = new QGroupBox(tr(" Extract from Archive "), this);
    from->setObjectName(QStringLiteral("AllFilesRG"));
    allFiles_ = new QButtonGroup(this);
    auto* fromLayout = new QVBoxLayout(from);
    fromLayout->addWidget(Radio(from, allFiles_, 0, tr("Selected Files"), "SelectedFiles_R"));
    fromLayout->addWidget(Radio(from, allFiles_, 1, tr("All Files"), "AllFiles_R"));

    auto* options = new QGroupBox(tr(" Extract Options"), this);
    options->setObjectName(QStringLiteral("OptionsCheckGroup"));
    auto* optionsLayout = new QVBoxLayout(options);
    restoreFolders_ = Check(options, tr("Restore original folders"), "RestoreFolders_C");
    restoreAttributes_ = Check(options, tr("Restore file attributes"), "RestoreAttributes_C");
    openFolder_ = Check(options, tr("On completion open folder"), "OpenFolder_C");
    optionsLayout->addWidget(restoreFolders_);
    optionsLayout->addWidget(restoreAttributes_);
    optionsLayout->addWidget(openFolder_);

    auto* replace = new QGroupBox(tr("Replacing destination files "), this);
    replace->setObjectName(QStringLiteral("DestinationReplacementsRadioGroup"));
    replacement_ = new QButtonGroup(this);
    auto* replaceLayout = new QVBoxLayout(replace);
    replaceLayout->addWidget(Radio(replace, replacement_, kConfirmAll,
                                   tr("Confirm overwrite of all files"), "ConfirmAll_R"));
    replaceLayout->addWidget(Radio(replace, replacement_, kOverwriteOlder,
                                   tr("Overwrite older destination files and confirm others"),
                                   "OverwriteOlder_R"));
    replaceLayout->addWidget(Radio(replace, replacement_, kOverwriteAll,
                                   tr("Overwrite all destination files without confirmation"),
                                   "OverwriteAll_R"));

    auto* right = new QVBoxLayout;
    right->addWidget(from);
    right->addWidget(options);
    right->addWidget(replace);
    right->addStretch();

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(tr("&OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ok_B"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("Cancel_B"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* body = new QHBoxLayout;
    body->addLayout(left, 1);
    body->addLayout(right);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    SetAllFiles(true);
    SetRestoreFolders(true);
    SetReplacementChoice(kConfirmAll);
    UpdateCaption();
}

bool TExtract_F::SelectFolder(const QString& path) {
    const QFileInfo info(path);
    if (!info.isDir()) return false;
    path_->setText(QDir::cleanPath(info.absoluteFilePath()));
    return true;
}

void TExtract_F::ShowInTree(const QString& path) {
    const QString clean = QDir::cleanPath(path.trimmed());
    if (clean.isEmpty() || !QFileInfo(clean).isDir()) return;
    const QModelIndex index = model_->index(QFileInfo(clean).absoluteFilePath());
    if (!index.isValid() || index == tree_->currentIndex()) return;
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent())
        tree_->expand(p);
    tree_->setCurrentIndex(index);
    tree_->scrollTo(index);
}

QString TExtract_F::SelectedFolder() const {
    QString text = path_->text().trimmed();
    if (text.isEmpty()) return QString();
    if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/")))
        text = QDir::homePath() + text.mid(1);
    return QDir::cleanPath(QDir(QDir::rootPath()).absoluteFilePath(text));
}

bool TExtract_F::IntoNamedFolder() const {
    return namedFolder_->isChecked();
}

void TExtract_F::SetIntoNamedFolder(bool on, const QString& folderName) {
    namedFolderName_ = folderName;
    namedFolder_->setEnabled(!folderName.isEmpty());
    namedFolder_->setChecked(on && !folderName.isEmpty());
    namedFolder_->setText(
        folderName.isEmpty()
            ? tr("Extract into a folder named after the archive")
            : tr("Extract into a folder named after the archive (%1)").arg(folderName));
    UpdateCaption();
}

QString TExtract_F::TargetFolder() const {
    const QString base = SelectedFolder();
    if (base.isEmpty() || !IntoNamedFolder()) return base;
    return QDir::cleanPath(base + QLatin1Char('/') + namedFolderName_);
}

bool TExtract_F::eventFilter(QObject* watched, QEvent* event) {
    // A key that moves the tree's current folder is the user's pick, as a click is.
    if (watched == tree_ && event->type() == QEvent::KeyPress) keyInTree_ = true;
    if (watched == tree_ && event->type() == QEvent::KeyRelease) keyInTree_ = false;
    return QDialog::eventFilter(watched, event);
}

void TExtract_F::done(int result) {
    if (result == QDialog::Accepted) {
        // A destination typed that does not exist yet is created; one that cannot be is said
        // and the dialog stays.
        const QString target = TargetFolder();
        if (target.isEmpty()) {
            path_->setFocus();
            return;
        }
        const QFileInfo info(target);
        if (info.exists() && !info.isDir()) {
            path_->setFocus();
            QtPrompter().Information(this, tr("\"%1\" is not a folder.").arg(target));
            return;
        }
        if (!info.exists() && !QDir().mkpath(target)) {
            path_->setFocus();
            QtPrompter().Information(this, tr("The folder \"%1\" cannot be created.").arg(target));
            return;
        }
    }
    QDialog::done(result);
}

bool TExtract_F::AllFiles() const {
    return allFiles_->checkedId() == 1;
}
void TExtract_F::SetAllFiles(bool all) {
    allFiles_->button(all ? 1 : 0)->setChecked(true);
}
bool TExtract_F::RestoreFolders() const {
    return restoreFolders_->isChecked();
}
void TExtract_F::SetRestoreFolders(bool on) {
    restoreFolders_->setChecked(on);
}
bool TExtract_F::RestoreAttributes() const {
    return restoreAttributes_->isChecked();
}
bool TExtract_F::OpenFolder() const {
    return openFolder_->isChecked();
}
void TExtract_F::SetOpenFolder(bool on) {
    openFolder_->setChecked(on);
}
TExtract_F::Replacement TExtract_F::ReplacementChoice() const {
    return static_cast<Replacement>(replacement_->checkedId());
}
void TExtract_F::SetReplacementChoice(Replacement r) {
    replacement_->button(r)->setChecked(true);
}

void TExtract_F::ParentFolder() {
    const QString current = SelectedFolder();
    if (current.isEmpty() || current == QLatin1String("/")) return;
    SelectFolder(QFileInfo(current).absolutePath());
}

bool TExtract_F::NewFolder() {
    const QString base = SelectedFolder();
    if (base.isEmpty()) return false;
    if (!request_) request_ = new TRequestTextValue_F(this);
    request_->Prepare(tr("Create Directory"));
    if (request_->exec() != QDialog::Accepted) return false;
    QString name = request_->Value();
    name.remove(QLatin1Char('\\'));
    if (name.isEmpty()) return false;
    QDir dir(base);
    if (!dir.mkdir(name)) return false;
    return SelectFolder(dir.filePath(name));
}

void TExtract_F::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    path_->setFocus();
    path_->selectAll();
    // The tree has its size only now: bring the selected folder into view.
    QTimer::singleShot(0, this, [this] {
        if (tree_->currentIndex().isValid())
            tree_->scrollTo(tree_->currentIndex(), QAbstractItemView::PositionAtCenter);
    });
}

void TExtract_F::UpdateCaption() {
    setWindowTitle(tr("Extract to: ") + TargetFolder());
}

} // namespace orvex::app
