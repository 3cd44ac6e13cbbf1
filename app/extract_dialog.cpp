#include "app/extract_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/name_only_icons.h"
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
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { UpdateCaption(); });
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
    auto* left = new QVBoxLayout;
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
    const QModelIndex index = model_->index(info.absoluteFilePath());
    if (!index.isValid()) return false;
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent())
        tree_->expand(p);
    tree_->setCurrentIndex(index);
    tree_->scrollTo(index);
    UpdateCaption();
    return true;
}

QString TExtract_F::SelectedFolder() const {
    const QModelIndex index = tree_->currentIndex();
    return index.isValid() ? model_->filePath(index) : QString();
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
    const QModelIndex parent = tree_->currentIndex().parent();
    if (!parent.isValid()) return;
    tree_->setCurrentIndex(parent);
    tree_->scrollTo(parent);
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
    tree_->setFocus();
    // The tree has its size only now: bring the selected folder into view.
    QTimer::singleShot(0, this, [this] {
        if (tree_->currentIndex().isValid())
            tree_->scrollTo(tree_->currentIndex(), QAbstractItemView::PositionAtCenter);
    });
}

void TExtract_F::UpdateCaption() {
    setWindowTitle(tr("Extract to: ") + SelectedFolder());
}

} // namespace orvex::app
