#include "app/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_set>

#include "app/dialog_placement.h"
#include "app/find_dialog.h"
#include "app/folder_tree.h"
#include "app/qt_text.h"
#include "app/size_text.h"
#include "platform/datetime.h"

namespace orvex::app {

namespace {

// Designed bounds of the window, used until a placement is stored.
constexpr QRect kDesignedBounds(120, 90, 900, 600);
constexpr int kPanelWidths[7] = {0, 80, 140, 140, 20, 20, 40};
// How often a long walk lets the window handle its pending events.
constexpr qint64 kPumpIntervalMs = 40;

QString FileNamePart(const QString& path) {
    return QFileInfo(path).fileName();
}

QIcon ThemeIcon(const char* name, QStyle::StandardPixmap fallback) {
    const QString n = QLatin1String(name);
    return QIcon::hasThemeIcon(n) ? QIcon::fromTheme(n)
                                  : QApplication::style()->standardIcon(fallback);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction

TMain_F::TMain_F(Options options)
    : store_(std::make_unique<SettingsStore>(
          options.settingsPath.isEmpty() ? SettingsStore::DefaultPath() : options.settingsPath)),
      source_(options.source ? std::move(options.source) : MakeEngineListingSource()),
      prompter_(options.prompter ? std::move(options.prompter) : std::make_unique<QtPrompter>()),
      arguments_(options.arguments), commandLineDone_(std::move(options.commandLineDone)),
      pumpClock_(std::make_unique<QElapsedTimer>()) {
    setObjectName(QStringLiteral("Main_F"));
    setMinimumSize(300, 300);
    setGeometry(kDesignedBounds);

    viewMode_ = kFolderView;
    catalog_ = std::make_unique<Catalog>();
    model_ = new FileListModel(*catalog_, types_, this);

    BuildActions();
    BuildMenus();
    BuildToolbar();
    BuildCentral();
    BuildStatusBar();
    find_ = new TFind_F(this);

    ListingSource::Events ev;
    ev.read = [this](const TCurrentEntry& e, Int64 offset, int index, std::string_view attr) {
        return ReaderRead(e, offset, index, attr);
    };
    ev.getPassword = [this](const std::string& f, ByteString& p) { ReaderGetPassword(f, p); };
    ev.nextVolume = [this](std::string& v, int id, bool exists, bool& cancel) {
        ReaderNextVolume(v, id, exists, cancel);
    };
    ev.firstDisk = [this](bool& cancel) { ReaderFirstDisk(cancel); };
    ev.nextDisk = [this](const std::string& v, bool& cancel) { ReaderNextDisk(v, cancel); };
    ev.lastDisk = [this](bool& cancel) { ReaderLastDisk(cancel); };
    ev.corruptHeader = [this](THeaderTypeState f, bool& cancel) { ReaderCorruptHeader(f, cancel); };
    source_->SetEvents(std::move(ev));

    // Settings problems never keep the window from opening.
    try {
        InitializeAppVariables();
    } catch (const std::exception&) {
    }
    EnableMenus();
}

TMain_F::~TMain_F() = default;

QAction* TMain_F::NewAction(Command command, const char* objectName, const QString& text) {
    auto* a = new QAction(text, this);
    a->setObjectName(QLatin1String(objectName));
    commandActions_[static_cast<int>(command)].push_back(a);
    return a;
}

void TMain_F::BuildActions() {
    using C = Command;
    // Toolbar buttons.
    NewAction(C::TbOpen, "Open_B", tr("&Open"))->setToolTip(tr("Open Archive"));
    NewAction(C::TbNew, "New_B", tr("&New"))->setToolTip(tr("Create New Archive"));
    NewAction(C::TbExtract, "Extract_B", tr("E&xtract"))
        ->setToolTip(tr("Extract Files from Archive"));
    NewAction(C::TbViewRun, "ViewRun_B", tr("View/&Run"))->setToolTip(tr("Run File in Archive"));
    NewAction(C::TbAdd, "Add_B", tr("&Add"))->setToolTip(tr("Add Files to Archive"));
    NewAction(C::TbDelete, "Delete_B", tr("&Delete"))->setToolTip(tr("Delete files in Archive"));
    NewAction(C::TbFind, "Find_B", tr("&Find"));
    NewAction(C::TbView, "View_B", tr("&View"))
        ->setToolTip(tr("Click to cycle through the 4 view styles"));
    tbTree_ = new QAction(tr("&Tree"), this);
    tbTree_->setObjectName(QStringLiteral("Tree_B"));
    tbTree_->setToolTip(tr("Display or Hide Folder Tree"));

    auto icon = [](QAction* a, const char* name, QStyle::StandardPixmap fallback) {
        a->setIcon(ThemeIcon(name, fallback));
    };
    icon(commandActions_[int(C::TbOpen)][0], "document-open", QStyle::SP_DialogOpenButton);
    icon(commandActions_[int(C::TbNew)][0], "document-new", QStyle::SP_FileIcon);
    icon(commandActions_[int(C::TbExtract)][0], "document-save", QStyle::SP_DialogSaveButton);
    icon(commandActions_[int(C::TbViewRun)][0], "system-run", QStyle::SP_MediaPlay);
    icon(commandActions_[int(C::TbAdd)][0], "list-add", QStyle::SP_FileDialogNewFolder);
    icon(commandActions_[int(C::TbDelete)][0], "edit-delete", QStyle::SP_TrashIcon);
    icon(commandActions_[int(C::TbFind)][0], "edit-find", QStyle::SP_FileDialogContentsView);
    icon(commandActions_[int(C::TbView)][0], "view-list-details",
         QStyle::SP_FileDialogDetailedView);
    icon(tbTree_, "view-list-tree", QStyle::SP_DirOpenIcon);

    // Menu items.
    NewAction(C::MnuNew, "mnuNew", tr("&New"));
    NewAction(C::MnuOpen, "mnuOpen", tr("&Open"));
    NewAction(C::MnuClose, "mnuClose", tr("&Close"));
    NewAction(C::MnuSaveAs, "mnuSaveAs", tr("Save &As..."));
    NewAction(C::MnuPrint, "mnuPrint", tr("&Print file List..."));
    NewAction(C::MnuSelectAll, "mnuSelectAll", tr("&Select All"))
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    NewAction(C::MnuFind, "mnuFind", tr("&Find..."))
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    NewAction(C::MnuClearFilters, "mnuClearFilters", tr("C&lear Filters"));
    NewAction(C::MnuRefresh, "mnuRefresh", tr("&Refresh"))->setShortcut(QKeySequence(Qt::Key_F5));
    // Ctrl+A belongs to Select All, which comes first; Add Files only shows the key.
    NewAction(C::MnuAddFiles, "mnuAddFiles", tr("&Add Files") + QLatin1String("\tCtrl+A"));
    NewAction(C::MnuDelete, "mnuDelete", tr("&Delete"));
    NewAction(C::MnuExtract, "mnuExtract", tr("&Extract"))
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    NewAction(C::MnuViewRun, "mnuViewRun", tr("&View/Run"));
    NewAction(C::MnuViewComment, "mnuViewComment", tr("View Archive Comment..."));
    NewAction(C::MnuConfiguration, "MnuConfiguration", tr("&Configuration..."));
    NewAction(C::MnuEncode, "mnuEncode", tr("&Encode Archive..."));
    NewAction(C::MnuMakeExe, "mnuMakeExe", tr("Make Executable &Archive..."));
    NewAction(C::MnuInformation, "mnuInformation", tr("Information..."));
    NewAction(C::MnuExport, "mnuExportCSV", tr("Export List to &CSV File..."));
    NewAction(C::MnuExport, "mnuExportHTML", tr("Export List to &HTML File..."));
    NewAction(C::MnuExport, "mnuExportASCII", tr("Export List to &ASCII File..."));
    NewAction(C::MnuShowAll, "mnuShowAllArchiveFiles", tr("&Show All Archive Files"));

    static constexpr const char* kSortNames[6] = {"MnuOrderArchiveOrder", "MnuOrderFileName",
                                                  "mnuOrderSizeAsc",      "mnuOrderSizeDesc",
                                                  "MnuOrderDateAsc",      "MnuOrderDateDesc"};
    const QString sortTexts[6] = {tr("&Archive Order"),          tr("File Name"),
                                  tr("Unpacked Size Ascending"), tr("Unpacked Size Descending"),
                                  tr("Date Ascending"),          tr("Date Descending")};
    // One order at a time: the items show as a radio group.
    auto* sorts = new QActionGroup(this);
    for (int i = 0; i < 6; ++i) {
        sortActions_[i] = NewAction(C::MnuSort, kSortNames[i], sortTexts[i]);
        sortActions_[i]->setCheckable(true);
        sortActions_[i]->setActionGroup(sorts);
        connect(sortActions_[i], &QAction::triggered, this, [this, i] { SetSortOrder(i + 1); });
    }

    static constexpr const char* kStyleNames[4] = {"MnuStyleIcon", "MnuStyleList", "MnuStyleReport",
                                                   "MnuStyleSmallIcon"};
    const QString styleTexts[4] = {tr("Icon"), tr("List"), tr("Report"), tr("Small Icon")};
    auto* styles = new QActionGroup(this);
    for (int i = 0; i < 4; ++i) {
        styleActions_[i] = new QAction(styleTexts[i], styles);
        styleActions_[i]->setObjectName(QLatin1String(kStyleNames[i]));
        styleActions_[i]->setCheckable(true);
        connect(styleActions_[i], &QAction::triggered, this, [this, i] { SetListStyle(i + 1); });
    }

    mnuFolders_ = new QAction(tr("Display &Folders"), this);
    mnuFolders_->setObjectName(QStringLiteral("MnuFolders"));
    mnuFolders_->setCheckable(true);
    mnuDisplayToolbar_ = new QAction(tr("DisplayToolbar"), this);
    mnuDisplayToolbar_->setObjectName(QStringLiteral("MnuDisplayToolbar"));
    mnuDisplayToolbar_->setCheckable(true);
    mnuDisplayToolbar_->setChecked(true);
    mnuExit_ = new QAction(tr("E&xit"), this);
    mnuExit_->setObjectName(QStringLiteral("mnuExit"));
    mnuAbout_ = new QAction(tr("&About..."), this);
    mnuAbout_->setObjectName(QStringLiteral("About1"));

    // Context menu of the file list.
    NewAction(C::CtxAddFiles, "ctxAddFiles", tr("Add Files"));
    NewAction(C::CtxDeleteFiles, "ctxDeleteFiles", tr("Delete Files"));
    NewAction(C::CtxExtract, "ctxExtract", tr("Extract"));
    NewAction(C::CtxEditComment, "ctxEditComment", tr("Edit Comment"));
    NewAction(C::CtxViewRun, "ctxViewRun", tr("View/Run"));

    // What this window does itself; the other commands are wired by their own modules.
    auto on = [this](Command c, auto slot) {
        for (QAction* a : commandActions_[static_cast<int>(c)])
            connect(a, &QAction::triggered, this, slot);
    };
    on(C::TbOpen, [this] { OpenFromToolbar(); });
    on(C::MnuOpen, [this] { OpenFromMenu(); });
    on(C::MnuClose, [this] { CloseArchive(); });
    on(C::MnuRefresh, [this] { RefreshArchive(); });
    on(C::MnuSelectAll, [this] { SelectAll(); });
    on(C::MnuClearFilters, [this] { ClearFilters(); });
    on(C::MnuShowAll, [this] { ShowAllFiles(); });
    on(C::MnuFind, [this] { Find(); });
    on(C::TbFind, [this] { Find(); });
    on(C::TbView, [this] { CycleListStyle(); });
    for (C c : {C::TbExtract, C::MnuExtract, C::CtxExtract})
        on(c, [this] { TBBtnExtractClick(); });
    for (C c : {C::TbNew, C::MnuNew})
        on(c, [this] { TBBtnNewClick(); });
    for (C c : {C::TbAdd, C::MnuAddFiles, C::CtxAddFiles})
        on(c, [this] { TBBtnAddClick(); });
    for (C c : {C::TbDelete, C::MnuDelete, C::CtxDeleteFiles})
        on(c, [this] { BitBtn6ClickmnuDelete1Click(); });
    on(C::MnuSaveAs, [this] { mnuSaveAs1Click(); });
    on(C::MnuViewComment, [this] { DisplayMainComment(true); });
    on(C::CtxEditComment, [this] { mnuEditComment1Click(); });
    connect(mnuFolders_, &QAction::triggered, this, [this] { ShowTree(!treePanel_->isVisible()); });
    connect(tbTree_, &QAction::triggered, this, [this] { ShowTree(!treePanel_->isVisible()); });
    connect(mnuDisplayToolbar_, &QAction::triggered, this, [this](bool checked) {
        toolbar_->setVisible(checked);
        settings_.hideMainToolbar = !checked;
    });
    connect(mnuExit_, &QAction::triggered, this, &QWidget::close);
    connect(mnuAbout_, &QAction::triggered, this, [this] {
        QMessageBox::about(
            this, tr("About Orvex"),
            tr("Orvex %1\nAn archive manager.").arg(QApplication::applicationVersion()));
    });
}

void TMain_F::BuildMenus() {
    auto acts = [this](Command c) { return commandActions_[static_cast<int>(c)]; };
    using C = Command;

    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->setObjectName(QStringLiteral("mnuFile"));
    file->addAction(acts(C::MnuNew)[0]);
    file->addAction(acts(C::MnuOpen)[0]);
    file->addAction(acts(C::MnuClose)[0]);
    file->addAction(acts(C::MnuSaveAs)[0]);
    file->addSeparator();
    file->addAction(acts(C::MnuPrint)[0]);
    file->addSeparator();
    file->addAction(mnuExit_);

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    edit->setObjectName(QStringLiteral("mnuEdit"));
    edit->addAction(acts(C::MnuSelectAll)[0]);
    edit->addAction(acts(C::MnuFind)[0]);
    edit->addSeparator();
    edit->addAction(acts(C::MnuClearFilters)[0]);
    edit->addSeparator();
    edit->addAction(acts(C::MnuRefresh)[0]);

    actionMenu_ = menuBar()->addMenu(tr("&Action"));
    actionMenu_->setObjectName(QStringLiteral("mnuAction"));
    actionMenu_->addAction(acts(C::MnuAddFiles)[0]);
    actionMenu_->addAction(acts(C::MnuDelete)[0]);
    actionMenu_->addAction(acts(C::MnuExtract)[0]);
    actionMenu_->addSeparator();
    actionMenu_->addAction(acts(C::MnuViewRun)[0]);

    QMenu* view = menuBar()->addMenu(tr("&View"));
    view->setObjectName(QStringLiteral("mnuView"));
    QMenu* style = view->addMenu(tr("List Style"));
    for (QAction* a : styleActions_)
        style->addAction(a);
    view->addSeparator();
    view->addAction(mnuFolders_);
    view->addAction(mnuDisplayToolbar_);
    view->addSeparator();
    view->addAction(acts(C::MnuViewComment)[0]);
    view->addSeparator();
    QMenu* sort = view->addMenu(tr("&Sort By"));
    for (QAction* a : sortActions_)
        sort->addAction(a);

    QMenu* options = menuBar()->addMenu(tr("&Options"));
    options->addAction(acts(C::MnuConfiguration)[0]);
    options->addAction(acts(C::MnuEncode)[0]);
    options->addSeparator();
    options->addAction(acts(C::MnuMakeExe)[0]);

    QMenu* report = menuBar()->addMenu(tr("&Report"));
    report->addAction(acts(C::MnuInformation)[0]);
    report->addSeparator();
    for (QAction* a : acts(C::MnuExport))
        report->addAction(a);
    report->addSeparator();
    report->addAction(acts(C::MnuShowAll)[0]);

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->addAction(mnuAbout_);

    listMenu_ = new QMenu(this);
    listMenu_->setObjectName(QStringLiteral("GridPopupMenu"));
    listMenu_->addAction(acts(C::CtxAddFiles)[0]);
    listMenu_->addAction(acts(C::CtxDeleteFiles)[0]);
    listMenu_->addAction(acts(C::CtxExtract)[0]);
    listMenu_->addSeparator();
    listMenu_->addAction(acts(C::CtxEditComment)[0]);
    listMenu_->addAction(acts(C::CtxViewRun)[0]);
    listMenu_->addSeparator();
    exportSubmenu_ = listMenu_->addMenu(tr("Export File List"));
    exportSubmenu_->menuAction()->setObjectName(QStringLiteral("ctxExportFileList"));
    commandActions_[static_cast<int>(C::CtxExportList)].push_back(exportSubmenu_->menuAction());
    exportSubmenu_->addAction(tr("Ascii File"));
    exportSubmenu_->addAction(tr(" CSV File"));
    exportSubmenu_->addAction(tr("HTML FIle"));
}

void TMain_F::BuildToolbar() {
    toolbar_ = addToolBar(tr("Toolbar"));
    toolbar_->setObjectName(QStringLiteral("ToolbarPanel"));
    toolbar_->setMovable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar_->setIconSize(QSize(32, 32));
    using C = Command;
    for (C c : {C::TbOpen, C::TbNew, C::TbExtract, C::TbViewRun, C::TbAdd, C::TbDelete, C::TbFind,
                C::TbView})
        toolbar_->addAction(commandActions_[static_cast<int>(c)][0]);
    toolbar_->addAction(tbTree_);
    toolbar_->toggleViewAction()->setVisible(false);
}

void TMain_F::BuildCentral() {
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QStringLiteral("AdvSplitter1"));
    splitter_->setChildrenCollapsible(true);

    treePanel_ = new QWidget(splitter_);
    treePanel_->setObjectName(QStringLiteral("TreeListPanel"));
    auto* panelLayout = new QVBoxLayout(treePanel_);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);
    auto* header = new QWidget(treePanel_);
    header->setObjectName(QStringLiteral("TreeviewHeaderPanel"));
    header->setFixedHeight(24);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(4, 0, 2, 0);
    headerLayout->addWidget(new QLabel(tr("Folders :"), header));
    headerLayout->addStretch(1);
    auto headerButton = [&](const char* name, const char* iconName, QStyle::StandardPixmap fb,
                            const QString& tip) {
        auto* b = new QToolButton(header);
        b->setObjectName(QLatin1String(name));
        b->setAutoRaise(true);
        b->setIcon(ThemeIcon(iconName, fb));
        b->setIconSize(QSize(12, 12));
        b->setToolTip(tip);
        headerLayout->addWidget(b);
        return b;
    };
    QToolButton* collapse =
        headerButton("Image2", "go-up", QStyle::SP_ArrowUp, tr("Collapse all folders"));
    QToolButton* expand =
        headerButton("Image3", "go-down", QStyle::SP_ArrowDown, tr("Expand all folders"));
    QToolButton* hide =
        headerButton("Image1", "window-close", QStyle::SP_TitleBarCloseButton, tr("Hide folders"));
    panelLayout->addWidget(header);

    tree_ = new QTreeWidget(treePanel_);
    tree_->setObjectName(QStringLiteral("TreeView"));
    tree_->setHeaderHidden(true);
    tree_->setIndentation(19);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setContextMenuPolicy(Qt::ActionsContextMenu);
    panelLayout->addWidget(tree_);

    auto* collapseAll = new QAction(tr("C&ollapse All"), tree_);
    auto* expandAll = new QAction(tr("E&xpand All"), tree_);
    auto* sep = new QAction(tree_);
    sep->setSeparator(true);
    auto* refresh = new QAction(tr("&Refresh"), tree_);
    tree_->addActions({collapseAll, expandAll, sep, refresh});
    auto doCollapse = [this] {
        tree_->collapseAll();
        DBtoGrid(false);
    };
    auto doExpand = [this] {
        tree_->expandAll();
        tree_->scrollToTop();
    };
    connect(collapseAll, &QAction::triggered, this, doCollapse);
    connect(collapse, &QToolButton::clicked, this, doCollapse);
    connect(expandAll, &QAction::triggered, this, doExpand);
    connect(expand, &QToolButton::clicked, this, doExpand);
    connect(hide, &QToolButton::clicked, this, [this] { ShowTree(false); });
    connect(refresh, &QAction::triggered, this, [this] {
        if (busy_) return;
        DisplayTotals(0, 0, 0, true);
        TreeListRefreshList();
    });
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { TreeSelectionChanged(); });

    listStack_ = new QStackedWidget(splitter_);
    table_ = new QTableView(listStack_);
    table_->setObjectName(QStringLiteral("ListView1"));
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->setShowGrid(false);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    table_->horizontalHeader()->setHighlightSections(false);
    table_->horizontalHeader()->setStretchLastSection(false);
    table_->setIconSize(QSize(16, 16));
    table_->setContextMenuPolicy(Qt::CustomContextMenu);

    iconList_ = new QListView(listStack_);
    iconList_->setObjectName(QStringLiteral("ListView1Icons"));
    iconList_->setModel(model_);
    iconList_->setSelectionModel(table_->selectionModel());
    iconList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    iconList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    iconList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    iconList_->setUniformItemSizes(true);
    iconList_->setLayoutMode(QListView::Batched);
    iconList_->setBatchSize(500);
    iconList_->setResizeMode(QListView::Adjust);
    iconList_->setMovement(QListView::Static);
    iconList_->setContextMenuPolicy(Qt::CustomContextMenu);

    listStack_->addWidget(table_);
    listStack_->addWidget(iconList_);
    for (QAbstractItemView* v :
         {static_cast<QAbstractItemView*>(table_), static_cast<QAbstractItemView*>(iconList_)}) {
        connect(v, &QAbstractItemView::doubleClicked, this, &TMain_F::ListDoubleClicked);
        connect(v, &QWidget::customContextMenuRequested, this,
                [this, v](const QPoint& p) { listMenu_->popup(v->viewport()->mapToGlobal(p)); });
    }

    splitter_->addWidget(treePanel_);
    splitter_->addWidget(listStack_);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    connect(splitter_, &QSplitter::splitterMoved, this, [this] {
        const int w = treePanel_->isVisible() ? treePanel_->width() : 0;
        if (w > 100) settings_.treePanelWidth = w;
        UpdateTreeMenuCheck();
    });
    setCentralWidget(splitter_);
}

void TMain_F::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setSizeGripEnabled(true);
    for (int i = 0; i < 7; ++i) {
        if (i == 3) {
            // Panel 3 shows the unpacked size, or the progress bar while a command runs.
            panel3Stack_ = new QStackedWidget(bar);
            panel3Stack_->setFixedWidth(kPanelWidths[3]);
            panels_[3] = new QLabel(panel3Stack_);
            progress_ = new QProgressBar(panel3Stack_);
            progress_->setObjectName(QStringLiteral("ProgressBar2"));
            progress_->setTextVisible(false);
            panel3Stack_->addWidget(panels_[3]);
            panel3Stack_->addWidget(progress_);
            bar->addPermanentWidget(panel3Stack_);
        } else {
            panels_[i] = new QLabel(bar);
            if (i == 0)
                bar->addWidget(panels_[i], 1);
            else {
                panels_[i]->setFixedWidth(kPanelWidths[i]);
                bar->addPermanentWidget(panels_[i]);
            }
        }
        panels_[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panels_[i]->setAlignment(i == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
    }
    // The indicators sit inside panels 4 and 5 and react to clicks.
    auto indicator = [this](QLabel* panel, const char* name, const QIcon& icon,
                            const QString& tip) {
        auto* layout = new QHBoxLayout(panel);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* l = new QLabel(panel);
        l->setObjectName(QLatin1String(name));
        l->setPixmap(icon.pixmap(16, 16));
        l->setAlignment(Qt::AlignCenter);
        l->setToolTip(tip);
        l->setCursor(Qt::PointingHandCursor);
        l->installEventFilter(this);
        l->hide();
        layout->addWidget(l);
        return l;
    };
    filterIndicator_ = indicator(panels_[4], "filter_I",
                                 ThemeIcon("view-filter", QStyle::SP_FileDialogContentsView),
                                 tr("click to close full/filtered view"));
    busyIndicator_ =
        indicator(panels_[5], "Busy_I", ThemeIcon("process-stop", QStyle::SP_BrowserStop),
                  tr("Click to cancel process"));
}

// ---------------------------------------------------------------------------------------------
// Settings

void TMain_F::InitializeAppVariables() {
    treePanel_->hide();
    mnuFolders_->setChecked(false);
    settings_ = LoadSettings(*store_);

    // Placement: stored values over the designed bounds; an edge outside the desktop goes to 0.
    QRect g = kDesignedBounds;
    if (settings_.mainLeft) g.moveLeft(*settings_.mainLeft);
    if (settings_.mainTop) g.moveTop(*settings_.mainTop);
    if (settings_.mainWidth) g.setWidth(std::max(300, *settings_.mainWidth));
    if (settings_.mainHeight) g.setHeight(std::max(300, *settings_.mainHeight));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desk = screen->availableVirtualGeometry();
        if (g.left() < desk.left() || g.left() > desk.right()) g.moveLeft(0);
        if (g.top() < desk.top() || g.top() > desk.bottom()) g.moveTop(0);
    }
    setGeometry(g);
    settings_.mainLeft = g.left();
    settings_.mainTop = g.top();
    settings_.mainWidth = g.width();
    settings_.mainHeight = g.height();
    if (settings_.mainMaximized) setWindowState(windowState() | Qt::WindowMaximized);

    if (settings_.mainFolderShow.value_or(false)) ShowTree(true);

    SetSortOrder(0); // check marks only
    if (settings_.hideMainToolbar) {
        toolbar_->hide();
        mnuDisplayToolbar_->setChecked(false);
    }
    SetCaption(QString());
    InitializeAppVariables2();
}

void TMain_F::InitializeAppVariables2() {
    try {
        InitializeListViewColumns();
        SetListStyle(settings_.listViewStyle);
        table_->setShowGrid(settings_.gridLines);
        // Temporary files go to the system folder unless an own folder is set and exists.
        zipTempDir_ = QDir::tempPath();
        if (!settings_.useTempFolder && QFileInfo(settings_.tempFolder).isDir())
            zipTempDir_ = settings_.tempFolder;
    } catch (const std::exception&) {
    }
}

void TMain_F::FinalizeAppVariables() {
    CloseState state;
    const Qt::WindowStates ws = windowState();
    state.maximized = ws.testFlag(Qt::WindowMaximized);
    state.normalState =
        !ws.testFlag(Qt::WindowMinimized) && !state.maximized && !ws.testFlag(Qt::WindowFullScreen);
    if (state.normalState) {
        const QRect g = geometry();
        settings_.mainLeft = g.left();
        settings_.mainTop = g.top();
        settings_.mainWidth = g.width();
        settings_.mainHeight = g.height();
    }
    state.treePanelShown = treePanel_->isVisibleTo(this) && treePanel_->width() >= 16;
    if (state.treePanelShown && treePanel_->width() > 100)
        settings_.treePanelWidth = treePanel_->width();
    const auto& columns = model_->Columns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        state.columnInList[static_cast<int>(columns[i])] = true;
        settings_.Width(columns[i]) = table_->columnWidth(static_cast<int>(i));
    }
    SaveSettings(*store_, settings_, state);
}

// ---------------------------------------------------------------------------------------------
// Window events

void TMain_F::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (firstShowDone_) return;
    firstShowDone_ = true;
    // The command line is opened once the window is on screen.
    QTimer::singleShot(20, this, [this] { OpenCommandLineFile(); });
}

QString TMain_F::JoinCommandLine(const QStringList& args) {
    return args.join(QLatin1Char(' '));
}

void TMain_F::OpenCommandLineFile() {
    if (!arguments_.isEmpty()) {
        const QString name = JoinCommandLine(arguments_);
        if (QFileInfo(name).isFile()) DisplayFile(name);
    }
    if (commandLineDone_) commandLineDone_();
}

void TMain_F::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    const Qt::WindowStates ws = windowState();
    if (!firstShowDone_ || ws & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    SavePlacement(*store_, geometry());
    store_->Sync();
}

void TMain_F::closeEvent(QCloseEvent* event) {
    if (busy_) {
        // Never close the catalog under a running operation: stop it, close when it is done.
        closePending_ = true;
        CancelCurrent();
        event->ignore();
        return;
    }
    if (!closing_) {
        closing_ = true;
        FinalizeAppVariables();
        model_->Clear();
        catalog_->Close();
    }
    event->accept();
}

bool TMain_F::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == busyIndicator_ && busyIndicator_->isVisible()) {
            CancelCurrent();
            return true;
        }
        if (watched == filterIndicator_ && filterIndicator_->isVisible()) {
            viewMode_ = kFolderView;
            if (!busy_) RefreshArchive();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Busy state

void TMain_F::ApplicationBusy(bool busy) {
    busy_ = busy;
    busyIndicator_->setVisible(busy);
    const QCursor cursor = busy ? QCursor(Qt::WaitCursor) : QCursor(Qt::ArrowCursor);
    table_->viewport()->setCursor(cursor);
    iconList_->viewport()->setCursor(cursor);
    tree_->viewport()->setCursor(cursor);
    if (!busy) cancelTarget_ = nullptr;
    ApplyCommandState();
    repaint();
    if (!busy && closePending_) {
        closePending_ = false;
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

void TMain_F::CancelCurrent() {
    if (!busy_) return;
    if (cancelTarget_) cancelTarget_();
    SetPanel(0, tr("Aborting..."));
    statusBar()->repaint();
}

void TMain_F::PumpEvents(bool force) {
    if (!force && pumpClock_->isValid() && pumpClock_->elapsed() < kPumpIntervalMs) return;
    pumpClock_->start();
    QCoreApplication::processEvents();
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

QString TMain_F::ArchiveFile() const {
    return Q(source_->ArchiveFile());
}

TArcType TMain_F::ArcType() const {
    return source_->ArcType();
}

void TMain_F::SetCaption(const QString& archive) {
    QString caption = QLatin1Char(' ') + appTitle_;
    if (!archive.isEmpty()) caption += QLatin1String(" - ") + archive;
    setWindowTitle(caption);
}

QString TMain_F::ArchiveFilter() {
    // "Label |*.a;*.b" becomes "Label (*.a *.b)".
    const QString text = Q(std::string(ErrorMessage(kTextArchivesFilter)));
    const qsizetype bar = text.indexOf(QLatin1Char('|'));
    if (bar < 0) return text;
    QString patterns = text.mid(bar + 1);
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    return text.left(bar).trimmed() + QLatin1String(" (") + patterns + QLatin1Char(')');
}

void TMain_F::OpenFromToolbar() {
    if (busy_) return;
    QString folder;
    if (!ArchiveFile().isEmpty()) folder = QFileInfo(ArchiveFile()).absolutePath();
    const std::optional<QString> name =
        prompter_->OpenFileName(this, tr("Open Archive..."), folder, ArchiveFilter());
    if (!name) return;
    CloseArchive();
    DisplayCommand(1);
    DisplayFile(*name);
}

void TMain_F::OpenFromMenu() {
    if (busy_) return;
    CloseArchive();
    OpenFromToolbar();
}

void TMain_F::DisplayFile(const QString& fileName) {
    if (busy_) return;
    const QFileInfo info(fileName);
    // The name is made absolute before the current folder moves to the archive's folder,
    // so that a name relative to the old one still names the same file.
    QString name = fileName;
    if (!fileName.isEmpty()) name = info.absoluteFilePath();
    if (!fileName.isEmpty() && info.absoluteDir().exists()) QDir::setCurrent(info.absolutePath());
    RefreshList(name);
    SetCaption(IsDecided(ArcType()) && !ArchiveFile().isEmpty() ? ArchiveFile() : QString());
    // The archive comment, when there is one and the settings ask for it; a failure here
    // never keeps the archive from being shown.
    try {
        if (settings_.showArchiveNotes && CommentInArchive()) DisplayMainComment(false);
    } catch (const std::exception&) {
    }
}

bool TMain_F::RefreshList(const QString& fileName) {
    if (busy_) return false;
    SetCaption(fileName);
    model_->Clear(); // its rows are about to leave the catalog
    try {
        catalog_->Clear();
    } catch (const CatalogError&) {
    }
    ApplicationBusy(true);
    bool decided = false;
    try {
        if (!fileName.isEmpty()) {
            source_->SetArchiveFile(fileName.toStdString());
            SetPanel(0, tr(" Reading: ") + FileNamePart(fileName));
            statusBar()->repaint();
            decided = IsDecided(source_->ArcType());
            if (decided) {
                catalog_->BeginListing();
                cancelTarget_ = [this] { source_->RequestCancel(); };
                pumpClock_->invalidate();
                source_->Activate();
                catalog_->EndListing();
                TreeListRefreshList();
                DBtoGrid(false);
            }
        }
        // The catalog is empty now; folders of what was listed before must not stay.
        if (!decided) TreeListClear();
        SetPanel(0, QString());
    } catch (const std::exception&) {
        // The rows read so far stay; the window never stays busy.
        try {
            catalog_->EndListing();
        } catch (const CatalogError&) {
        }
    }
    ApplicationBusy(false);
    table_->viewport()->update();
    EnableMenus();
    DisplayCommand(7);
    return decided;
}

void TMain_F::CloseArchive() {
    if (busy_) return;
    source_->SetArchiveFile(std::string());
    DisplayCommand(2);
    DisplayFilter(false);
    viewMode_ = kFolderView;
    ApplicationBusy(true);
    GridClear();
    TreeListClear();
    try {
        catalog_->Clear();
    } catch (const CatalogError&) {
    }
    EnableMenus();
    ApplicationBusy(false);
}

void TMain_F::RefreshArchive() {
    if (busy_) return;
    DisplayFile(ArchiveFile());
}

void TMain_F::DisplayCommand(int code) {
    currentCommand_ = code;
    switch (code) {
    case 2:
        SetCaption(QString());
        for (int i = 0; i < 4; ++i)
            SetPanel(i, QString());
        progress_->setValue(0);
        break;
    case 3:
    case 4:
    case 5:
        for (int i = 0; i < 4; ++i)
            SetPanel(i, QString());
        progress_->setValue(0);
        ShowProgressPanel(true);
        break;
    case 7:
        SetCaption(IsDecided(ArcType()) ? ArchiveFile() : QString());
        ShowProgressPanel(false);
        DisplayTotals(0, 0, 0, true);
        break;
    default:
        break;
    }
}

void TMain_F::EnableMenus() {
    ApplyCommandState();
}

void TMain_F::ApplyCommandState() {
    commands_ = ComputeCommandState(!ArchiveFile().isEmpty(), ArcType(), busy_);
    for (int i = 0; i < kCommandCount; ++i)
        for (QAction* a : commandActions_[i])
            a->setEnabled(commands_.enabled[i]);
    actionMenu_->menuAction()->setVisible(commands_.actionMenuVisible);
    table_->setAcceptDrops(commands_.dropsAccepted);
    iconList_->setAcceptDrops(commands_.dropsAccepted);
}

// ---------------------------------------------------------------------------------------------
// Reader events

bool TMain_F::ReaderRead(const TCurrentEntry& entry, Int64 offset, int fileIndex,
                         std::string_view attrLetters) {
    try {
        catalog_->AddEntry(entry, offset, fileIndex, attrLetters);
    } catch (const CatalogError&) {
        return false; // ends the walk; the rows added so far are kept
    }
    const int n = catalog_->EntriesRead();
    if (n % 1000 == 0) SetPanel(1, tr("Files: ") + QString::number(n));
    PumpEvents(false);
    return true;
}

void TMain_F::ReaderGetPassword(const std::string&, ByteString& password) {
    const std::optional<QByteArray> typed =
        prompter_->Password(this, tr("OnGetPassword event"), tr("Enter password"));
    password = typed ? typed->toStdString() : ByteString();
}

void TMain_F::ReaderNextVolume(std::string& volumeName, int volumeId, bool exists, bool& cancel) {
    cancel = false;
    if (exists) return;
    const QString name = Q(volumeName);
    const std::optional<QString> typed = prompter_->Text(
        this, FileNamePart(name), tr("Volume ID: ") + QString::number(volumeId), name);
    if (typed)
        volumeName = typed->toStdString();
    else
        cancel = true;
}

void TMain_F::ReaderFirstDisk(bool& cancel) {
    PumpEvents(true);
    if (prompter_->OkCancel(this, tr("Insert FIRST disk of this archive set."))) cancel = false;
}

void TMain_F::ReaderNextDisk(const std::string& volumeName, bool& cancel) {
    PumpEvents(true);
    if (prompter_->OkCancel(this, tr("Insert disk# : ") + Q(volumeName))) cancel = false;
}

void TMain_F::ReaderLastDisk(bool& cancel) {
    PumpEvents(true);
    if (prompter_->OkCancel(this, tr("Insert LAST disk of this archive set."))) cancel = false;
}

void TMain_F::ReaderCorruptHeader(THeaderTypeState headFlag, bool& cancel) {
    if (headFlag.Has(htCentral) || headFlag.Has(htEnding)) return;
    if (prompter_->YesNo(this, tr("Header error... (missing or corrupt)\n\nContinue?")))
        cancel = false;
}

// ---------------------------------------------------------------------------------------------
// Folder tree

void TMain_F::TreeListRefreshList() {
    treeSignalsMuted_ = true;
    tree_->setCursor(Qt::WaitCursor);
    std::vector<std::string> folders;
    try {
        folders = catalog_->Folders();
    } catch (const CatalogError&) {
        // The tree shows what could be read: the root at least.
    }
    BuildFolderTree(tree_, FileNamePart(ArchiveFile()), folders,
                    types_.Icon(types_.FolderIconIndex()));
    tree_->unsetCursor();
    if (QTreeWidgetItem* root = tree_->topLevelItem(0)) {
        root->setExpanded(true);
        tree_->setCurrentItem(root);
    }
    treeSignalsMuted_ = false;
}

void TMain_F::TreeListClear() {
    treeSignalsMuted_ = true;
    tree_->clear();
    treeSignalsMuted_ = false;
}

QString TMain_F::GetNodePath() {
    if (tree_->topLevelItemCount() == 0) return {};
    if (!tree_->currentItem()) {
        treeSignalsMuted_ = true;
        tree_->setCurrentItem(tree_->topLevelItem(0));
        treeSignalsMuted_ = false;
    }
    return NodePath(tree_->currentItem());
}

void TMain_F::SetNodePath(const QString& path) {
    QTreeWidgetItem* node = NodeAtPath(tree_, path);
    if (!node) return;
    treeSignalsMuted_ = true;
    tree_->setCurrentItem(node);
    treeSignalsMuted_ = false;
}

void TMain_F::TreeSelectionChanged() {
    if (treeSignalsMuted_ || busy_) return;
    viewMode_ = kFolderView;
    DBtoGrid(false);
}

void TMain_F::ShowTree(bool show) {
    if (show) {
        settings_.treePanelWidth = std::max(100, settings_.treePanelWidth);
        treePanel_->show();
        const int total = std::max(splitter_->width(), settings_.treePanelWidth + 100);
        splitter_->setSizes({settings_.treePanelWidth, total - settings_.treePanelWidth});
    } else {
        if (treePanel_->isVisible() && treePanel_->width() > 100)
            settings_.treePanelWidth = treePanel_->width();
        treePanel_->hide();
    }
    UpdateTreeMenuCheck();
}

void TMain_F::UpdateTreeMenuCheck() {
    const bool shown = treePanel_->isVisibleTo(this) && splitter_->sizes().value(0) > 10;
    mnuFolders_->setChecked(shown);
}

// ---------------------------------------------------------------------------------------------
// File list

void TMain_F::GridClear() {
    DisplayFilter(false);
    model_->Clear();
}

void TMain_F::DisplayFilter(bool on) {
    filterIndicator_->setVisible(on);
}

void TMain_F::InitializeListViewColumns() {
    std::vector<ListColumn> columns;
    for (const ListColumnInfo& c : kListColumns)
        if (c.showSetting.empty() || settings_.ColumnShown(c.id)) columns.push_back(c.id);
    model_->SetColumns(columns);
    for (std::size_t i = 0; i < columns.size(); ++i)
        table_->setColumnWidth(static_cast<int>(i), settings_.Width(columns[i]));
}

void TMain_F::SetListStyle(int style) {
    style = std::clamp(style, 1, 4);
    settings_.listViewStyle = style;
    styleActions_[static_cast<std::size_t>(style - 1)]->setChecked(true);
    if (style == 3) {
        listStack_->setCurrentWidget(table_);
        return;
    }
    // Icon: large icons in a grid; List: small icons in columns; Small Icon: small icons in rows.
    const bool large = style == 1;
    iconList_->setViewMode(large ? QListView::IconMode : QListView::ListMode);
    iconList_->setFlow(style == 2 ? QListView::TopToBottom : QListView::LeftToRight);
    iconList_->setWrapping(true);
    iconList_->setIconSize(large ? QSize(32, 32) : QSize(16, 16));
    iconList_->setGridSize(large ? QSize(96, 64) : QSize(style == 4 ? 160 : 0, 0));
    iconList_->setSpacing(large ? 4 : 1);
    listStack_->setCurrentWidget(iconList_);
}

void TMain_F::CycleListStyle() {
    SetListStyle(settings_.listViewStyle % 4 + 1);
}

QAbstractItemView* TMain_F::ActiveListView() const {
    return listStack_->currentWidget() == table_ ? static_cast<QAbstractItemView*>(table_)
                                                 : static_cast<QAbstractItemView*>(iconList_);
}

void TMain_F::SetSortOrder(int code) {
    const bool fromMenu = code >= 1;
    if (fromMenu) settings_.gridSortOrder = code;
    const int shown =
        settings_.gridSortOrder >= 2 && settings_.gridSortOrder <= 6 ? settings_.gridSortOrder : 1;
    for (int i = 0; i < 6; ++i)
        sortActions_[static_cast<std::size_t>(i)]->setChecked(i + 1 == shown);
    if (!fromMenu || model_->rowCount() <= 1) return;
    PumpEvents(true);
    switch (viewMode_) {
    case kAllFilesView:
        DBtoGrid(true);
        break;
    case kFindView:
        DBtoGrid(lastSearchCriteria_);
        break;
    default:
        DBtoGrid(false);
        break;
    }
}

void TMain_F::Find() {
    if (busy_) return;
    // A cancelled Find leaves the list as it was, and with it the view mode, so that re-sorting
    // and the reports keep to the list that is shown.
    // The pickers start at the oldest and newest entry; with no entries, at yesterday.
    const double yesterday = platform::NowDateTime() - 1.0;
    DateRange range{yesterday, yesterday};
    try {
        if (const std::optional<DateRange> r = catalog_->EntryDateRange()) range = *r;
    } catch (const CatalogError&) {
    }
    find_->Prepare(range.low, range.high);
    PlaceOverMain(find_, this);
    if (find_->exec() != QDialog::Accepted) return;
    PumpEvents(true);
    lastSearchCriteria_ = find_->Criteria();
    DBtoGrid(lastSearchCriteria_);
}

void TMain_F::ShowAllFiles() {
    PumpEvents(true);
    DBtoGrid(true);
}

void TMain_F::ClearFilters() {
    DBtoGrid(false);
}

void TMain_F::SelectAll() {
    Int64 count = 0;
    try {
        count = catalog_->Totals().count;
    } catch (const CatalogError&) {
    }
    if (count > 0) ActiveListView()->selectAll();
}

void TMain_F::DBtoGrid(bool viewAll) {
    FillList(viewAll, nullptr);
}

void TMain_F::DBtoGrid(const FindCriteria& search) {
    FillList(false, &search);
}

void TMain_F::FillList(bool viewAll, const FindCriteria* search) {
    // The view mode always names what the list shows: re-sorting re-queries it and the reports
    // list it, also after a re-read or a tree command has brought back the folder view.
    viewMode_ = search ? kFindView : viewAll ? kAllFilesView : kFolderView;
    if (tree_->topLevelItemCount() == 0) return;
    model_->Clear();
    QTreeWidgetItem* root = tree_->topLevelItem(0);
    treeSignalsMuted_ = true;
    if (!tree_->currentItem() || (viewAll && !search)) tree_->setCurrentItem(root);
    treeSignalsMuted_ = false;

    // Whole-archive views can take a moment on large archives.
    struct WaitCursor {
        explicit WaitCursor(bool on) : on_(on) {
            if (on_) QApplication::setOverrideCursor(Qt::WaitCursor);
        }
        ~WaitCursor() {
            if (on_) QApplication::restoreOverrideCursor();
        }
        bool on_;
    } wait(viewAll || search);

    ViewFilter filter = ViewFilter::AllEntries();
    bool showParent = false;
    std::vector<FileListModel::FolderItem> folders;
    if (search) {
        filter = ViewFilter::Found(*search);
        DisplayFilter(true);
    } else if (viewAll) {
        DisplayFilter(true);
    } else {
        DisplayFilter(false);
        const QString path = GetNodePath();
        filter = ViewFilter::OfFolder(path.toStdString());
        QTreeWidgetItem* node = tree_->currentItem();
        showParent = node != root;
        for (int i = 0; i < node->childCount(); ++i) {
            const QString name = node->child(i)->text(0);
            folders.push_back({name, path + name + QLatin1Char('\\')});
        }
    }
    CatalogTotals totals;
    std::vector<Int64> ids;
    try {
        totals = catalog_->Totals(filter);
        ids = catalog_->RowIds(filter, SortOrderFromSetting(settings_.gridSortOrder));
    } catch (const CatalogError&) {
        totals = {};
        ids.clear();
    }
    model_->SetContent(showParent, std::move(folders), std::move(ids));
    DisplayTotals(totals.count, totals.packed, totals.unpacked, false);
}

void TMain_F::DisplayTotals(Int64 count, Int64 packed, Int64 unpacked, bool lookup) {
    if (lookup) {
        try {
            const CatalogTotals t = catalog_->Totals();
            count = t.count;
            packed = t.packed;
            unpacked = t.unpacked;
        } catch (const CatalogError&) {
            count = packed = unpacked = 0;
        }
    }
    if (model_->rowCount() > 0) {
        const bool root = !tree_->currentItem() || !tree_->currentItem()->parent();
        SetPanel(0, viewMode_ != kFolderView || root
                        ? QString()
                        : QLatin1Char(' ') + DisplayPath(GetNodePath()));
    }
    ShowProgressPanel(false);
    if (count > 0) {
        SetPanel(1, tr("Files: ") + QString::number(count));
        SetPanel(2, tr("Packed: ") + SizeText(packed));
        SetPanel(3, tr("Unpacked: ") + SizeText(unpacked));
    } else {
        for (int i = 1; i <= 3; ++i)
            SetPanel(i, QString());
    }
}

void TMain_F::SetPanel(int panel, const QString& text) {
    panels_[static_cast<std::size_t>(panel)]->setText(text);
}

void TMain_F::SetProgress(int percent) {
    if (progress_->value() != percent) progress_->setValue(percent);
}

void TMain_F::ShowProgressPanel(bool show) {
    panel3Stack_->setCurrentWidget(show ? static_cast<QWidget*>(progress_) : panels_[3]);
}

void TMain_F::ListDoubleClicked(const QModelIndex& index) {
    if (index.isValid()) OpenListItem(index.row());
}

void TMain_F::OpenListItem(int row) {
    if (busy_) return;
    QTreeWidgetItem* node = tree_->currentItem();
    if (!node) return;
    switch (model_->Kind(row)) {
    case FileListModel::ItemKind::Parent:
        if (node->parent()) {
            treeSignalsMuted_ = true;
            tree_->setCurrentItem(node->parent());
            treeSignalsMuted_ = false;
            DBtoGrid(false);
        }
        break;
    case FileListModel::ItemKind::Folder: {
        const QString name = model_->Folder(row)->name.trimmed();
        for (int i = 0; i < node->childCount(); ++i) {
            if (node->child(i)->text(0).trimmed() == name) {
                treeSignalsMuted_ = true;
                tree_->setCurrentItem(node->child(i));
                treeSignalsMuted_ = false;
                DBtoGrid(false);
                break;
            }
        }
        break;
    }
    default:
        // Entries are opened by View/Run.
        break;
    }
}

std::vector<int> TMain_F::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& i : table_->selectionModel()->selectedIndexes())
        rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

std::vector<std::string> TMain_F::SelectedEntryPaths() {
    const std::vector<int> rows = SelectedRows();
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    auto add = [&](std::string path) {
        if (seen.insert(path).second) out.push_back(std::move(path));
    };
    for (int row : rows) {
        try {
            if (model_->Kind(row) == FileListModel::ItemKind::Entry) {
                if (auto r = model_->Entry(row)) add(r->FullPath());
            } else if (const FileListModel::FolderItem* f = model_->Folder(row)) {
                for (std::string& p : catalog_->EntriesUnder(f->path.toStdString()))
                    add(std::move(p));
            }
        } catch (const CatalogError&) {
        }
    }
    return out;
}

} // namespace orvex::app
