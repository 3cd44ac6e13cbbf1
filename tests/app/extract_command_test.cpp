// The Extract command over real archives made by zip in the test and listed by the engine's
// reader: the dialog, the selection it extracts, the File Exists question, passwords, cancel.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/extract_command.h"
#include "app/extract_dialog.h"
#include "app/folder_tree.h"
#include "app/main_window.h"
#include "app/overwrite_dialog.h"
#include "app/request_text_dialog.h"
#include "app_test_support.h"
#include "archive_window_fixture.h"
#include "platform/datetime.h"
#include "support/shell_run.h"

// Readable failure messages for texts.
static void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace orvex::app {
namespace {

using test::HaveTool;

// One answer to the File Exists question.
struct Reply {
    Reply(TOverwrite_F::Result r = TOverwrite_F::kCancel, bool d = false, QString name = {})
        : result(r), dontAsk(d), outputName(std::move(name)) {}
    TOverwrite_F::Result result;
    bool dontAsk;
    QString outputName; // empty: keep the name the dialog offers
};

// What the File Exists question showed, field by field.
struct Shown {
    QString nameA, dateA, sizeA, nameB, dateB, sizeB, output;
    bool dontAskCleared = false;
};

class ExtractCommandTest : public apptest::ArchiveWindowTest {
protected:
    ExtractCommandTest() : ArchiveWindowTest({"zip"}) {}

    void SetUp() override {
        ArchiveWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        window->ExtractState().openFolder = [this](const QString& f) { opened << f; };
        // Answers the File Exists question whenever it is up.
        responder.setInterval(5);
        QObject::connect(&responder, &QTimer::timeout, [this] { AnswerOverwrite(); });
        responder.start();
    }
    void TearDown() override {
        responder.stop();
        ArchiveWindowTest::TearDown();
    }

    void Open(const char* archive) {
        window->DisplayFile(Path(QLatin1String(archive)));
        ASSERT_TRUE(IsDecided(window->ArcType())) << archive;
    }

    // Runs Extract; while the dialog is up, fill sets it as a user would, then OK is pressed.
    // Answers false when the dialog did not come up modally.
    bool Extract(const std::function<void(TExtract_F&)>& fill) {
        bool up = false;
        QTimer::singleShot(0, window.get(), [&] {
            auto* dlg = window->findChild<TExtract_F*>();
            up = dlg != nullptr && QApplication::activeModalWidget() == dlg;
            if (!up) return;
            if (fill) fill(*dlg);
            QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("ok_B")), Qt::LeftButton);
        });
        window->findChild<QAction*>(QStringLiteral("mnuExtract"))->trigger();
        return up;
    }
    // Extract into a fresh folder below the test folder.
    // Straight into dest: not into a folder named after the archive.
    static void Straight(TExtract_F& d) {
        d.findChild<QCheckBox*>(QStringLiteral("NamedFolder_C"))->setChecked(false);
    }
    bool ExtractTo(const QString& dest, const std::function<void(TExtract_F&)>& more = {}) {
        EXPECT_TRUE(QDir().mkpath(dest));
        return Extract([&](TExtract_F& d) {
            EXPECT_TRUE(d.SelectFolder(dest));
            Straight(d);
            if (more) more(d);
        });
    }

    void AnswerOverwrite() {
        auto* dlg = qobject_cast<TOverwrite_F*>(QApplication::activeModalWidget());
        if (dlg == nullptr) return;
        auto field = [dlg](const char* name) {
            return dlg->findChild<QLineEdit*>(QLatin1String(name))->text();
        };
        auto* box = dlg->findChild<QCheckBox*>(QStringLiteral("CheckBox1"));
        shown.push_back({field("FileNameA_T"), field("DateA_T"), field("SizeA_T"),
                         field("FileNameB_T"), field("DateB_T"), field("SizeB_T"), field("Edit1"),
                         !box->isChecked()});
        Reply r;
        if (replies.empty())
            ADD_FAILURE() << "File Exists asked once more than expected";
        else
            r = replies.front(), replies.pop_front();
        if (!r.outputName.isEmpty())
            dlg->findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText(r.outputName);
        box->setChecked(r.dontAsk);
        static const std::map<TOverwrite_F::Result, const char*> kButtons = {
            {TOverwrite_F::kYes, "ok_B"},          {TOverwrite_F::kNo, "Cancel_B"},
            {TOverwrite_F::kCancel, "Help_B"},     {TOverwrite_F::kReplaceAll, "ReplaceAll_B"},
            {TOverwrite_F::kSkipAll, "SkipAll_B"}, {TOverwrite_F::kRename, "Rename_B"}};
        const char* button = kButtons.at(r.result);
        dlg->findChild<QPushButton*>(QLatin1String(button))->click();
    }

    // Selects the list items whose caption or full stored name ("/" separators) is listed.
    void SelectKeys(const QStringList& keys) {
        auto* table = window->findChild<QTableView*>(QStringLiteral("ListView1"));
        const FileListModel& m = window->ListModel();
        table->clearSelection();
        int found = 0;
        for (int r = 0; r < m.rowCount(); ++r) {
            const QString caption = m.data(m.index(r, 0), Qt::DisplayRole).toString();
            QString full;
            if (auto e = m.Entry(r))
                full = QString::fromStdString(e->FullPath()).replace('\\', '/');
            if (keys.contains(caption) || keys.contains(full)) {
                table->selectionModel()->select(m.index(r, 0), QItemSelectionModel::Select |
                                                                   QItemSelectionModel::Rows);
                ++found;
            }
        }
        EXPECT_EQ(found, keys.size()) << keys.join(", ").toStdString();
    }

    // Every file below folder, relative, sorted.
    static QStringList FilesBelow(const QString& folder) {
        QStringList out;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << QDir(folder).relativeFilePath(it.next());
        out.sort();
        return out;
    }
    static QByteArray Read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // The last information message as the prompter recorded it ("info|" and its text).
    QString LastInfo() const {
        return Infos().isEmpty() ? QString() : QStringLiteral("info|") + Infos().last();
    }

    QStringList opened;
    QTimer responder;
    std::deque<Reply> replies;
    std::vector<Shown> shown;
};

TEST_F(ExtractCommandTest, AllFilesIntoANewFolderMadeInTheDialog) {
    MustShell("mkdir -p in/docs/deep && printf 'hello\\n' > in/readme.txt && "
              "head -c 70000 /dev/urandom > in/noise.bin && printf 'deep' > in/docs/deep/d.txt && "
              "cd in && zip -qr ../t.zip readme.txt noise.bin docs");
    Open("t.zip");

    QString caption;
    bool allFiles = false;
    ASSERT_TRUE(Extract([&](TExtract_F& d) {
        caption = d.windowTitle();
        allFiles = d.AllFiles();
        // New Folder: the prompt's name loses its backslashes; the folder is made below the
        // selected one and becomes the destination.
        QTimer::singleShot(0, &d, [] {
            auto* ask = qobject_cast<TRequestTextValue_F*>(QApplication::activeModalWidget());
            ASSERT_NE(ask, nullptr);
            auto* ok = ask->findChild<QPushButton*>(QStringLiteral("ok_B"));
            EXPECT_FALSE(ok->isEnabled());
            QTest::keyClicks(ask->findChild<QLineEdit*>(QStringLiteral("TextValue_T")),
                             QStringLiteral("  out\\put "));
            ok->click();
        });
        EXPECT_TRUE(d.NewFolder());
    }));
    // Nothing was selected, so the dialog offered all files; it started beside the archive,
    // into a folder named after it, as the entries do not share one top folder.
    EXPECT_TRUE(allFiles);
    EXPECT_EQ(caption, QStringLiteral("Extract to: ") + QDir(dir.path()).canonicalPath() +
                           QStringLiteral("/t"));

    const QString dest = Path("output/t");
    EXPECT_EQ(FilesBelow(dest), (QStringList{"docs/deep/d.txt", "noise.bin", "readme.txt"}));
    EXPECT_EQ(Read(dest + "/noise.bin"), Read(Path("in/noise.bin")));
    EXPECT_EQ(Read(dest + "/docs/deep/d.txt"), QByteArray("deep"));
    EXPECT_EQ(LastInfo(), QStringLiteral("info|Files Extracted: 3"));
    EXPECT_EQ(opened, QStringList{QDir(dest).canonicalPath()});
    EXPECT_FALSE(window->IsBusy());
}

TEST_F(ExtractCommandTest, PathFieldSetsTheDestinationAndFoldersAppearingInTheTreeDoNotMoveIt) {
    MustShell("mkdir -p in && printf one > in/a.txt && printf two > in/b.txt && cd in && "
              "zip -q ../t.zip a.txt b.txt");
    Open("t.zip");
    ASSERT_TRUE(QDir().mkpath(Path("dests/b")));
    ASSERT_TRUE(QDir().mkpath(Path("dests/m")));
    QString afterClick, afterNewFolders;
    ASSERT_TRUE(Extract([&](TExtract_F& d) {
        auto* tree = d.findChild<QTreeView*>(QStringLiteral("ShellTree"));
        auto* model = qobject_cast<QFileSystemModel*>(tree->model());
        // A click on a folder of the tree sets the field.
        d.PathField()->setText(Path("dests/b"));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return model->rowCount(model->index(Path("dests"))) == 2; }, 3000));
        const QModelIndex m = model->index(Path("dests/m"));
        tree->scrollTo(m);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(m).center());
        afterClick = d.SelectedFolder();
        // The user types the destination; meanwhile another program adds folders that sort
        // before and after it.
        d.PathField()->setText(Path("dests/b"));
        ASSERT_TRUE(QDir().mkpath(Path("dests/a")) && QDir().mkpath(Path("dests/aa")) &&
                    QDir().mkpath(Path("dests/c")));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return model->rowCount(model->index(Path("dests"))) == 5; }, 3000));
        afterNewFolders = d.SelectedFolder();
        Straight(d);
    }));
    EXPECT_EQ(afterClick, Path("dests/m"));
    EXPECT_EQ(afterNewFolders, Path("dests/b"));
    EXPECT_EQ(FilesBelow(Path("dests/b")), (QStringList{"a.txt", "b.txt"}));
    for (const char* other : {"dests/a", "dests/aa", "dests/c", "dests/m"})
        EXPECT_TRUE(FilesBelow(Path(other)).isEmpty()) << other;
    EXPECT_EQ(window->Settings().lastExtractFolder, Path("dests/b"));

    // A folder typed that does not exist yet is made; the next Extract starts at the last
    // destination.
    QString start;
    ASSERT_TRUE(Extract([&](TExtract_F& d) {
        start = d.SelectedFolder();
        d.PathField()->setText(Path("typed/new"));
        Straight(d);
    }));
    EXPECT_EQ(start, Path("dests/b"));
    EXPECT_EQ(FilesBelow(Path("typed/new")), (QStringList{"a.txt", "b.txt"}));
}

TEST_F(ExtractCommandTest, IntoAFolderNamedAfterTheArchiveWhenEntriesShareNoTopFolder) {
    MustShell("mkdir -p in/top/sub && printf one > in/top/a.txt && printf two > in/top/sub/b.txt "
              "&& printf r > in/r.txt && cd in && zip -qr ../one.zip top && "
              "zip -qr ../loose.zip r.txt top");
    struct Case {
        const char* archive;
        bool named; // the box's default
        QStringList below;
    } cases[] = {
        {"one.zip", false, {"top/a.txt", "top/sub/b.txt"}},
        {"loose.zip", true, {"loose/r.txt", "loose/top/a.txt", "loose/top/sub/b.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        Open(c.archive);
        const QString dest = Path(QStringLiteral("x_") + QLatin1String(c.archive));
        ASSERT_TRUE(QDir().mkpath(dest));
        bool named = !c.named;
        ASSERT_TRUE(Extract([&](TExtract_F& d) {
            named = d.IntoNamedFolder();
            EXPECT_TRUE(d.SelectFolder(dest));
        }));
        EXPECT_EQ(named, c.named);
        EXPECT_EQ(FilesBelow(dest), c.below);
    }
}

TEST_F(ExtractCommandTest, DestinationAndOpenFolderStartFromTheSettings) {
    MustShell("printf x > x.txt && zip -q x.zip x.txt && mkdir conf");
    Open("x.zip");
    const QString beside = QDir(dir.path()).canonicalPath();
    const QString conf = QDir(Path("conf")).canonicalPath();
    struct Case {
        bool use;
        QString folder;
        bool openExplorer;
        QString expected;
    } cases[] = {
        {false, conf, true, beside},
        {true, conf, false, conf},
        {true, QString(), true, beside},
        {true, Path("missing"), false, beside},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        AppSettings& s = window->MutableSettings();
        s.useExtractFolder = c.use;
        s.extractFolder = c.folder;
        s.extractOpenExplorer = c.openExplorer;
        s.lastExtractFolder.clear(); // the start without a remembered destination
        QString start;
        bool openBox = !c.openExplorer;
        const QString dest = Path(QStringLiteral("d%1").arg(n++));
        ASSERT_TRUE(QDir().mkpath(dest));
        ASSERT_TRUE(Extract([&](TExtract_F& d) {
            start = d.SelectedFolder();
            openBox = d.OpenFolder();
            d.SetOpenFolder(!openBox);
            EXPECT_TRUE(d.SelectFolder(dest));
            Straight(d);
        }));
        EXPECT_EQ(start, c.expected);
        EXPECT_EQ(openBox, c.openExplorer);
        // The box's state is kept for the next run.
        EXPECT_EQ(window->Settings().extractOpenExplorer, !c.openExplorer);
        EXPECT_EQ(FilesBelow(dest), QStringList{"x.txt"});
    }
}

TEST_F(ExtractCommandTest, FileAttributesAreRestoredOnlyWhenAsked) {
    MustShell("printf x > x.sh && chmod 0700 x.sh && zip -q x.zip x.sh");
    Open("x.zip");
    bool keptFromLastRun = true;
    for (bool restore : {true, false}) {
        SCOPED_TRACE(restore);
        const QString dest = Path(restore ? "attr1" : "attr0");
        ASSERT_TRUE(ExtractTo(dest, [&](TExtract_F& d) {
            auto* box = d.findChild<QCheckBox*>(QStringLiteral("RestoreAttributes_C"));
            if (!restore) keptFromLastRun = box->isChecked();
            box->setChecked(restore);
        }));
        const bool exec = QFileInfo(dest + "/x.sh").permissions() & QFile::ExeOwner;
        EXPECT_EQ(exec, restore);
    }
    EXPECT_TRUE(keptFromLastRun) << "the box did not keep its state between runs";
}

TEST_F(ExtractCommandTest, SelectionExtractsExactlyTheChosenRows) {
    // "odd*name?.txt" would select its sibling if it were used as a mask; "ab" starts like "a".
    MustShell("mkdir -p in/a/sub in/ab && cd in && printf 1 > a/x.txt && printf 2 > a/sub/y.txt && "
              "printf 3 > ab/z.txt && printf 4 > top.txt && printf 5 > 'odd*name?.txt' && "
              "printf 6 > oddXnameY.txt && zip -qr ../s.zip a ab top.txt 'odd*name?.txt' "
              "oddXnameY.txt");
    Open("s.zip");

    FindCriteria txt;
    txt.pattern = "*.txt";
    txt.dateTo = 2958465; // 9999-12-31
    struct Case {
        const char* name;
        std::function<void()> view; // null: the archive's root folder
        QStringList select;
        bool restoreFolders;
        QStringList expected;
        bool boxShown;
    } cases[] = {
        {"one file", nullptr, {"top.txt"}, true, {"top.txt"}, true},
        {"folder with everything below, not its look-alike sibling",
         nullptr,
         {"a"},
         true,
         {"a/sub/y.txt", "a/x.txt"},
         true},
        {"wildcards in a name are literal",
         nullptr,
         {"odd*name?.txt"},
         true,
         {"odd*name?.txt"},
         true},
        {"'..' adds nothing",
         [this] { SelectFolder("a\\"); },
         {"..", "x.txt"},
         true,
         {"a/x.txt"},
         true},
        {"only '..' extracts nothing", [this] { SelectFolder("a\\"); }, {".."}, true, {}, true},
        {"without folders", nullptr, {"a"}, false, {"x.txt", "y.txt"}, true},
        {"all-files view",
         [this] { window->ShowAllFiles(); },
         {"a/sub/y.txt", "ab/z.txt"},
         true,
         {"a/sub/y.txt", "ab/z.txt"},
         true},
        {"find view",
         [&] { window->DBtoGrid(txt); },
         {"oddXnameY.txt"},
         true,
         {"oddXnameY.txt"},
         true},
        {"selected files with nothing selected does nothing", nullptr, {}, true, {}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectFolder("");
        if (c.view) c.view();
        SelectKeys(c.select);
        const QString dest = Path(QStringLiteral("sel%1").arg(n++));
        const int infosBefore = Infos().size();
        ASSERT_TRUE(ExtractTo(dest, [&](TExtract_F& d) {
            EXPECT_EQ(d.AllFiles(), c.select.isEmpty());
            d.SetAllFiles(false);
            d.SetRestoreFolders(c.restoreFolders);
        }));
        EXPECT_EQ(FilesBelow(dest), c.expected);
        if (c.boxShown)
            EXPECT_EQ(LastInfo(),
                      QStringLiteral("info|Files Extracted: %1").arg(c.expected.size()));
        else
            EXPECT_EQ(Infos().size(), infosBefore);
    }
    EXPECT_EQ(Read(Path("sel2/odd*name?.txt")), QByteArray("5"));
}

TEST_F(ExtractCommandTest, FoldersThatDifferOnlyInCaseAreSeparateFolders) {
    // Three folders whose names differ only in letter case: each is its own node, its own view
    // with its own totals, and extracting or deleting it takes its own entry and no other.
    if (!HaveTool("unzip")) GTEST_SKIP() << "unzip is not installed";
    const char* kMake = "rm -rf c.zip Docs docs DOCS && mkdir Docs docs DOCS && printf 1 > Docs/x "
                        "&& printf 22 > docs/y && printf 333 > DOCS/z && "
                        "zip -q c.zip Docs/x docs/y DOCS/z";
    const std::vector<std::string> kAll{"DOCS/z", "Docs/x", "docs/y"};
    struct Case {
        QString folder;
        QString file;
        std::string entry; // as zip stores it
        int size;
    } cases[] = {
        {"Docs", "x", "Docs/x", 1},
        {"docs", "y", "docs/y", 2},
        {"DOCS", "z", "DOCS/z", 3},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        MustShell(kMake);
        Open("c.zip");

        QTreeWidgetItem* root = Tree()->topLevelItem(0);
        ASSERT_NE(root, nullptr);
        QStringList nodes;
        for (int i = 0; i < root->childCount(); ++i)
            nodes << root->child(i)->text(0);
        EXPECT_EQ(nodes, (QStringList{"DOCS", "Docs", "docs"}));

        SelectFolder((c.folder + QLatin1Char('\\')).toUtf8().constData());
        EXPECT_EQ(window->GetNodePath(), c.folder + QLatin1Char('\\'));
        EXPECT_EQ(Captions(), (QStringList{"..", c.file}));
        EXPECT_EQ(Panel(1), QStringLiteral("Files: 1"));

        SelectFolder("");
        SelectKeys({c.folder});
        const QString dest = Path(QStringLiteral("case%1").arg(n++));
        ASSERT_TRUE(ExtractTo(dest, [](TExtract_F& d) {
            d.SetAllFiles(false);
            d.SetRestoreFolders(true);
        }));
        EXPECT_EQ(FilesBelow(dest), QStringList{QString::fromStdString(c.entry)});
        EXPECT_EQ(Read(dest + QLatin1Char('/') + QString::fromStdString(c.entry)).size(), c.size);

        SelectFolder("");
        SelectKeys({c.folder});
        prompter->asked.clear();
        prompter->yesNo = {true};
        window->BitBtn6ClickmnuDelete1Click();
        EXPECT_EQ(prompter->asked, QStringList{"yesno|Delete the selected 1 files?"});
        std::vector<std::string> kept;
        std::copy_if(kAll.begin(), kAll.end(), std::back_inserter(kept),
                     [&](const std::string& e) { return e != c.entry; });
        EXPECT_EQ(Names("c.zip"), kept);
    }
}

TEST_F(ExtractCommandTest, ExistingFilesAreReplacedAsAnswered) {
    // Two entries dated 2020-01-01 12:00; the destination holds older "old" files of each.
    MustShell("mkdir in && printf new1 > in/f1.txt && printf new2 > in/f2.txt && "
              "touch -d '2020-01-01 12:00:00' in/f1.txt in/f2.txt && cd in && "
              "zip -q ../e.zip f1.txt f2.txt");
    Open("e.zip");

    struct Case {
        const char* name;
        TExtract_F::Replacement choice;
        const char* destTime; // of the existing files
        std::vector<Reply> replies;
        QByteArray f1, f2; // afterwards
        int asked;
        QString info;
        QStringList extra; // files besides f1 and f2
    } cases[] = {
        {"yes",
         TExtract_F::kConfirmAll,
         "2019-06-01",
         {{TOverwrite_F::kYes}, {TOverwrite_F::kYes}},
         "new1",
         "new2",
         2,
         "Files Extracted: 2",
         {}},
        {"no",
         TExtract_F::kConfirmAll,
         "2019-06-01",
         {{TOverwrite_F::kNo}, {TOverwrite_F::kNo}},
         "old",
         "old",
         2,
         "Files Extracted: 0\nFiles skipped: 2",
         {}},
        {"cancel stops the run",
         TExtract_F::kConfirmAll,
         "2019-06-01",
         {{TOverwrite_F::kCancel}},
         "old",
         "old",
         1,
         "Cancelled\nFiles Extracted: 0",
         {}},
        {"don't ask again with no skips the rest",
         TExtract_F::kConfirmAll,
         "2019-06-01",
         {{TOverwrite_F::kNo, true}},
         "old",
         "old",
         1,
         "Files Extracted: 0\nFiles skipped: 2",
         {}},
        {"don't ask again with yes replaces the rest",
         TExtract_F::kConfirmAll,
         "2019-06-01",
         {{TOverwrite_F::kYes, true}},
         "new1",
         "new2",
         1,
         "Files Extracted: 2",
         {}},
        {"changed output name",
         TExtract_F::kConfirmAll,
         "2019-06-01",
         {{TOverwrite_F::kYes, false, "renamed.txt"}, {TOverwrite_F::kNo}},
         "old",
         "old",
         2,
         "Files Extracted: 1\nFiles skipped: 1",
         {"renamed.txt"}},
        {"older destination replaced without asking",
         TExtract_F::kOverwriteOlder,
         "2019-06-01",
         {},
         "new1",
         "new2",
         0,
         "Files Extracted: 2",
         {}},
        {"same time replaced without asking",
         TExtract_F::kOverwriteOlder,
         "2020-01-01 12:00:00",
         {},
         "new1",
         "new2",
         0,
         "Files Extracted: 2",
         {}},
        {"newer destination asks",
         TExtract_F::kOverwriteOlder,
         "2021-06-01",
         {{TOverwrite_F::kNo}, {TOverwrite_F::kYes}},
         "old",
         "new2",
         2,
         "Files Extracted: 1\nFiles skipped: 1",
         {}},
        {"replace all replaces the rest without asking",
         TExtract_F::kConfirmAll,
         "2019-06-01",
         {{TOverwrite_F::kReplaceAll}},
         "new1",
         "new2",
         1,
         "Files Extracted: 2",
         {}},
        {"skip all keeps the rest without asking",
         TExtract_F::kConfirmAll,
         "2019-06-01",
         {{TOverwrite_F::kSkipAll}},
         "old",
         "old",
         1,
         "Files Extracted: 0\nFiles skipped: 2",
         {}},
        {"rename writes beside under a free name",
         TExtract_F::kConfirmAll,
         "2019-06-01",
         {{TOverwrite_F::kRename}, {TOverwrite_F::kNo}},
         "old",
         "old",
         2,
         "Files Extracted: 1\nFiles skipped: 1",
         {"f1 (1).txt"}},
        {"overwrite all never asks",
         TExtract_F::kOverwriteAll,
         "2021-06-01",
         {},
         "new1",
         "new2",
         0,
         "Files Extracted: 2",
         {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dest = Path(QStringLiteral("ex%1").arg(n++));
        const std::string d = dest.toStdString();
        MustShell("mkdir " + test::ShellQuote(d) + " && cd " + test::ShellQuote(d) +
                  " && printf old > f1.txt && printf old > f2.txt && touch -d '" + c.destTime +
                  "' f1.txt f2.txt");
        replies.assign(c.replies.begin(), c.replies.end());
        for (Reply& r : replies)
            if (!r.outputName.isEmpty()) r.outputName = dest + "/" + r.outputName;
        shown.clear();
        opened.clear();
        ASSERT_TRUE(ExtractTo(dest, [&](TExtract_F& dlg) { dlg.SetReplacementChoice(c.choice); }));
        EXPECT_EQ(static_cast<int>(shown.size()), c.asked);
        EXPECT_TRUE(replies.empty()) << "questions left unasked: " << replies.size();
        EXPECT_EQ(Read(dest + "/f1.txt"), c.f1);
        EXPECT_EQ(Read(dest + "/f2.txt"), c.f2);
        QStringList files = QStringList{"f1.txt", "f2.txt"} + c.extra;
        files.sort();
        EXPECT_EQ(FilesBelow(dest), files);
        for (const QString& e : c.extra)
            EXPECT_EQ(Read(dest + "/" + e), QByteArray("new1"));
        EXPECT_EQ(LastInfo(), QStringLiteral("info|") + c.info);
        EXPECT_EQ(opened.isEmpty(), c.info.contains(QLatin1String("Extracted: 0")));
        if (c.asked > 0) {
            const QString f1 = QDir(dest).canonicalPath() + "/f1.txt";
            EXPECT_EQ(shown[0].nameA, f1);
            EXPECT_EQ(shown[0].output, f1);
            EXPECT_EQ(shown[0].nameB, QStringLiteral("f1.txt"));
            EXPECT_EQ(shown[0].sizeA, QStringLiteral("3 bytes"));
            EXPECT_EQ(shown[0].sizeB, QStringLiteral("4 bytes"));
            // Both dates carry their time of day.
            EXPECT_TRUE(shown[0].dateB.endsWith(QLatin1String(" 12:00:00")))
                << shown[0].dateB.toStdString();
            EXPECT_TRUE(shown[0].dateA.endsWith(QString::fromLatin1(c.destTime).mid(11).isEmpty()
                                                    ? QStringLiteral(" 00:00:00")
                                                    : QLatin1Char(' ') +
                                                          QString::fromLatin1(c.destTime).mid(11)))
                << shown[0].dateA.toStdString();
            for (const Shown& s : shown)
                EXPECT_TRUE(s.dontAskCleared);
        }
    }
}

TEST_F(ExtractCommandTest, DontAskAgainLastsOneRun) {
    MustShell(
        "printf a > f1.txt && printf b > f2.txt && zip -q e.zip f1.txt f2.txt && mkdir out && "
        "printf old > out/f1.txt && printf old > out/f2.txt");
    Open("e.zip");
    replies = {{TOverwrite_F::kNo, true}};
    ASSERT_TRUE(ExtractTo(Path("out")));
    EXPECT_EQ(shown.size(), 1u);
    replies = {{TOverwrite_F::kNo}, {TOverwrite_F::kNo}};
    ASSERT_TRUE(ExtractTo(Path("out")));
    EXPECT_EQ(shown.size(), 3u);
    EXPECT_EQ(Read(Path("out/f2.txt")), QByteArray("old"));
}

TEST_F(ExtractCommandTest, PasswordIsAskedUntilRightOrRefused) {
    // Two entries under one password: a password that opened one is tried on the next.
    MustShell("mkdir -p d && printf 'secret data' > d/s.txt && printf 'more' > t.txt && "
              "zip -q -P right p.zip d/s.txt t.txt");
    Open("p.zip");
    const QString first = "password|Password Required|Archive: p.zip\nFile: d/s.txt\n\n"
                          "Please enter password :";
    const QString wrong = "password|Password Required|Archive: p.zip\nFile: d/s.txt\n\n"
                          "Wrong password. Please try again.\n\nPlease enter password :";
    struct Case {
        const char* name;
        std::vector<std::optional<QByteArray>> typed;
        QStringList asked;
        QByteArray s, t;
        QString info;
    } cases[] = {
        {"right at once",
         {QByteArray("right")},
         {first},
         "secret data",
         "more",
         "info|Files Extracted: 2"},
        {"wrong, then right",
         {QByteArray("wrong"), QByteArray("right")},
         {first, wrong},
         "secret data",
         "more",
         "info|Files Extracted: 2"},
        // Cancel stops the questions for the rest of the run: the second entry is not asked
        // about, and both are skipped rather than failed.
        {"cancelled",
         {std::nullopt},
         {first},
         "<missing>",
         "<missing>",
         "info|Files Extracted: 0\nFiles skipped: 2"},
        {"wrong, then cancelled",
         {QByteArray("wrong"), std::nullopt},
         {first, wrong},
         "<missing>",
         "<missing>",
         "info|Files Extracted: 0\nFiles skipped: 2"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter->passwords.assign(c.typed.begin(), c.typed.end());
        prompter->asked.clear();
        const QString dest = Path(QStringLiteral("pw%1").arg(n++));
        ASSERT_TRUE(ExtractTo(dest));
        EXPECT_TRUE(prompter->passwords.empty());
        EXPECT_EQ(prompter->asked.filter("password|"), c.asked);
        EXPECT_EQ(Read(dest + "/d/s.txt"), c.s);
        EXPECT_EQ(Read(dest + "/t.txt"), c.t);
        EXPECT_EQ(LastInfo(), c.info);
    }
}

TEST_F(ExtractCommandTest, AnExactTimeStoredWithTheEntryIsListedAndRestored) {
    // 2020-01-01 12:00:01 UTC: an odd second, which the DOS time stores as the next even one.
    // zip stores the exact time in an extended timestamp field unless told -X.
    constexpr qint64 kOdd = 1577880001;
    struct Case {
        const char* name;
        const char* zipOptions;
        qint64 expected;
    } cases[] = {
        {"extended timestamp", "", kOdd},
        {"DOS time alone", "-X", kOdd + 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = "time" + std::to_string(n) + ".zip";
        MustShell("mkdir -p src" + std::to_string(n) + " && cd src" + std::to_string(n) +
                  " && printf odd > odd.txt && touch -d @" + std::to_string(kOdd) +
                  " odd.txt && zip -q " + c.zipOptions + " ../" + archive + " odd.txt");
        Open(archive.c_str());
        const int row = RowOf(QStringLiteral("odd.txt"));
        ASSERT_GE(row, 0);
        const auto entry = window->ListModel().Entry(row);
        ASSERT_TRUE(entry);
        EXPECT_EQ(platform::DateTimeToUnix(entry->datetime), c.expected);

        const QString dest = Path(QStringLiteral("t%1").arg(n++));
        ASSERT_TRUE(ExtractTo(dest));
        EXPECT_EQ(LastInfo(), QStringLiteral("info|Files Extracted: 1"));
        EXPECT_EQ(QFileInfo(dest + "/odd.txt").lastModified().toSecsSinceEpoch(), c.expected);
    }
}

TEST_F(ExtractCommandTest, AesPasswordTooLongIsRefusedWhereTyped) {
    if (!HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
    MustShell("printf 'aes data' > s.txt && 7z a -bd -tzip -mem=AES256 -pright aes.zip s.txt "
              ">/dev/null");
    Open("aes.zip");
    prompter->passwords = {QByteArray(129, 'x'), QByteArray("right")};
    ASSERT_TRUE(ExtractTo(Path("aes")));
    EXPECT_TRUE(
        prompter->asked.contains("info|The password is too long for AES (at most 128 bytes)."));
    EXPECT_EQ(Read(Path("aes/s.txt")), QByteArray("aes data"));
    EXPECT_EQ(LastInfo(), QStringLiteral("info|Files Extracted: 1"));
}

TEST_F(ExtractCommandTest, CancelDuringALongRunLeavesTheWindowUsable) {
    MustShell("mkdir many && cd many && for i in $(seq 1 3000); do echo $i > f$i; done && cd .. && "
              "zip -qr many.zip many");
    Open("many.zip");
    // The click on the busy indicator once a tenth of the run is done, handled when the run
    // lets the window process events.
    auto* bar = window->findChild<QProgressBar*>(QStringLiteral("ProgressBar2"));
    QTimer click;
    click.setInterval(0);
    bool clicked = false;
    QObject::connect(&click, &QTimer::timeout, [&] {
        if (!window->IsBusy() || bar->value() < 10) return;
        clicked = true;
        click.stop();
        window->CancelCurrent();
    });
    ASSERT_TRUE(ExtractTo(Path("c1"), [&](TExtract_F&) { click.start(); }));
    click.stop();
    ASSERT_TRUE(clicked);
    EXPECT_FALSE(window->IsBusy());
    const int written = FilesBelow(Path("c1")).size();
    EXPECT_GT(written, 0);
    EXPECT_LT(written, 3000);
    // The result says the run was cancelled, and the count says what is on disk (no
    // half-written file under an entry's name); the entry the cancel cut short is not failed.
    EXPECT_EQ(LastInfo(), QStringLiteral("info|Cancelled\nFiles Extracted: %1").arg(written));
    EXPECT_TRUE(window->CurrentCommands()[Command::TbExtract]);

    ASSERT_TRUE(ExtractTo(Path("c2")));
    EXPECT_EQ(FilesBelow(Path("c2")).size(), 3000);
    EXPECT_EQ(LastInfo(), QStringLiteral("info|Files Extracted: 3000"));
}

TEST_F(ExtractCommandTest, ClosingTheWindowDuringARunStopsItWithoutAResultBox) {
    MustShell("mkdir many && cd many && for i in $(seq 1 3000); do echo $i > f$i; done && cd .. && "
              "zip -qr many.zip many");
    Open("many.zip");
    auto* bar = window->findChild<QProgressBar*>(QStringLiteral("ProgressBar2"));
    QTimer closer;
    closer.setInterval(0);
    bool closed = false;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (!window->IsBusy() || bar->value() < 10) return;
        closed = true;
        closer.stop();
        window->close(); // refused while busy: the run is cancelled and the window closes after
    });
    const int infosBefore = static_cast<int>(prompter->asked.size());
    ASSERT_TRUE(ExtractTo(Path("c1"), [&](TExtract_F&) { closer.start(); }));
    ASSERT_TRUE(closed);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isVisible());
    EXPECT_LT(FilesBelow(Path("c1")).size(), 3000);
    for (int i = infosBefore; i < prompter->asked.size(); ++i)
        EXPECT_FALSE(prompter->asked[i].startsWith(QLatin1String("info|Files Extracted")))
            << prompter->asked[i].toStdString();
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(ExtractCommandTest, AFolderThatCannotBeWrittenAsksForAnother) {
    // A folder this process may not write to: a read-only one, or (when running as root, who
    // may write anywhere on a writable file system) a read-only kernel folder.
    const QString locked = Path("locked");
    ASSERT_TRUE(QDir().mkpath(locked));
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    QString dest = locked;
    if (::access(locked.toLocal8Bit().constData(), W_OK) == 0) {
        dest = QStringLiteral("/proc/sys");
        if (::access("/proc/sys", W_OK) == 0) GTEST_SKIP() << "no folder here is unwritable";
    }
    MustShell("printf one > a.txt && zip -q a.zip a.txt");
    Open("a.zip");
    const QString other = Path("other");
    ASSERT_TRUE(QDir().mkpath(other));
    struct Case {
        std::optional<QString> answer;
        QString result;
    } cases[] = {{std::nullopt, QStringLiteral("info|Files Extracted: 0")},
                 {other, QStringLiteral("info|Files Extracted: 1")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.value_or(QStringLiteral("cancelled")).toStdString());
        prompter->asked.clear();
        prompter->folders = {c.answer};
        ASSERT_TRUE(Extract([&](TExtract_F& d) {
            EXPECT_TRUE(d.SelectFolder(dest));
            Straight(d);
        }));
        ASSERT_GE(prompter->asked.size(), 3);
        EXPECT_TRUE(prompter->asked[0].startsWith(QLatin1String("info|") + dest));
        EXPECT_TRUE(prompter->asked[0].contains(
            QLatin1String("You do not have permissions to write to this directory.")));
        EXPECT_TRUE(prompter->asked[1].startsWith(QLatin1String("folder|")));
        EXPECT_EQ(LastInfo(), c.result);
    }
    EXPECT_EQ(FilesBelow(other), QStringList{"a.txt"});
    EXPECT_EQ(Read(other + "/a.txt"), QByteArray("one"));
    EXPECT_TRUE(FilesBelow(locked).isEmpty());
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(ExtractCommandTest, TarArchivesAreExtracted) {
    MustShell("mkdir -p in/sub && printf x > in/t.txt && printf y > in/sub/u.txt && "
              "tar cf t.tar -C in t.txt sub");
    Open("t.tar");
    ASSERT_TRUE(ExtractTo(Path("tar")));
    EXPECT_EQ(LastInfo(), QStringLiteral("info|Files Extracted: 2"));
    EXPECT_EQ(Read(Path("tar") + "/t.txt"), QByteArray("x"));
    EXPECT_EQ(Read(Path("tar") + "/sub/u.txt"), QByteArray("y"));
}

TEST_F(ExtractCommandTest, CompressedTarShowsItsMembersOrOneFileAsTheSettingSays) {
    MustShell("mkdir -p in/sub && printf x > in/t.txt && printf y > in/sub/u.txt && "
              "tar czf t.tar.gz -C in t.txt sub && gzip -dc t.tar.gz > plain.tar");
    struct Case {
        const char* name;
        bool members;  // the setting
        bool unpack;   // the answer to the question asked for the one file
        bool asked;    // whether the question comes
        bool wantsTar; // the TAR file itself is written, not its members
    } const cases[] = {
        {"members", true, false, false, false},
        {"one file, unpacked", false, true, true, false},
        {"one file, kept", false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->MutableSettings().tarMembers = c.members;
        Open("t.tar.gz");
        if (c.members) {
            EXPECT_TRUE(Captions().contains(QStringLiteral("t.txt")))
                << Captions().join(", ").toStdString();
        } else {
            EXPECT_EQ(Captions(), QStringList{QStringLiteral("t.tar")});
        }
        prompter->yesNo = {c.unpack};
        prompter->asked.clear();
        const QString dest = Path(QString::fromLatin1(c.name));
        ASSERT_TRUE(ExtractTo(dest));
        EXPECT_EQ(prompter->asked.join(" ").contains(QStringLiteral("is a TAR archive")), c.asked)
            << prompter->asked.join(" | ").toStdString();
        if (c.wantsTar) {
            EXPECT_EQ(FilesBelow(dest), QStringList{QStringLiteral("t.tar")});
            EXPECT_EQ(Read(dest + "/t.tar"), Read(Path("plain.tar")));
        } else {
            EXPECT_EQ(Read(dest + "/t.txt"), QByteArray("x"));
            EXPECT_EQ(Read(dest + "/sub/u.txt"), QByteArray("y"));
            EXPECT_FALSE(QFile::exists(dest + "/t.tar"));
        }
    }
}

} // namespace
} // namespace orvex::app
