// Find, the find and all-files views, Clear Filters and re-sorting, driven through the window's
// own actions and the Find dialog as a user would.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <optional>

#include "app/dialog_placement.h"
#include "app/find_dialog.h"
#include "app/folder_tree.h"
#include "app/main_window.h"
#include "app/size_text.h"
#include "app_test_support.h"
#include "platform/datetime.h"
#include "window_fixture.h"

namespace orvex::app {
namespace {

using apptest::MakeEntry;
using apptest::ScriptedPrompter;
using apptest::ScriptedSource;

// The oldest and newest entries carry fractions finer than a millisecond, which a date picker
// cannot show; Find with the pickers as prepared must still include them.
constexpr TDateTime kOldest = 45000.123456789;
constexpr TDateTime kNewest = 45300.987654321;

TCurrentEntry At(std::string name, Int64 unpacked, TDateTime date, Int64 packed) {
    TCurrentEntry e = MakeEntry(std::move(name), unpacked, date);
    e.PackedSize = packed;
    return e;
}

std::vector<TCurrentEntry> SampleEntries() {
    return {
        At("readme.txt", 102400, kOldest, 90000),    // exactly 100 KiB
        At("docs\\Notes.TXT", 102401, 45100.0, 40),  // one byte over
        At("docs\\guide.pdf", 3000, 45150.5, 2900),  //
        At("src\\main.c", 700, kNewest, 300),        //
        At("src\\big.bin", 5000000, 45200.0, 99),    // small packed, large unpacked
        At("x\" OR \"1\"=\"1", 1, 45210.0, 1),       // a name that is SQL text
        At("setup.exe", 1500000, 45250.25, 1400000), //
    };
}

class FindTest : public apptest::WindowTest {
protected:
    void Make() {
        window.reset();
        auto src = std::make_unique<ScriptedSource>();
        source = src.get();
        source->archives = archives;
        TMain_F::Options o;
        o.settingsPath = dir.filePath(QStringLiteral("Orvex.conf"));
        o.source = std::move(src);
        o.prompter = std::make_unique<ScriptedPrompter>();
        window = std::make_unique<TMain_F>(std::move(o));
        window->show();
    }

    void Open(std::vector<TCurrentEntry> entries) {
        const QString path = dir.filePath(QStringLiteral("sample.zip"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("scripted");
        archives[path.toStdString()] = {atZip, std::move(entries)};
        Make();
        window->DisplayFile(path);
    }

    TFind_F* Dialog() const { return window->findChild<TFind_F*>(); }
    template <typename T> T* In(const char* name) const {
        T* w = Dialog()->findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // Runs Find; while the dialog is open, `fill` sees it as the user would and OK or Cancel
    // closes it.
    void RunFind(const std::function<void()>& fill, bool ok = true) {
        bool shown = false;
        QTimer::singleShot(0, [&] {
            shown = QApplication::activeModalWidget() == Dialog();
            if (fill) fill();
            QTest::mouseClick(In<QPushButton>(ok ? "ok_B" : "Cancel_B"), Qt::LeftButton);
        });
        Action("mnuFind")->trigger();
        EXPECT_TRUE(shown) << "the Find dialog did not open modally";
    }
    void Fill(const QString& name, int comparison = 0, int sizeKb = 0) {
        QTest::keyClicks(In<QLineEdit>("filename_T"), name);
        In<QComboBox>("SC1_L")->setCurrentIndex(comparison);
        In<QSpinBox>("CS1Value_T")->setValue(sizeKb);
    }

    bool FilterShown() const {
        return window->findChild<QLabel*>(QStringLiteral("filter_I"))->isVisible();
    }

    std::map<std::string, ScriptedSource::Archive> archives;
    ScriptedSource* source = nullptr;
};

TEST_F(FindTest, FindsAnywhereByNameSizeAndDate) {
    struct Case {
        const char* what;
        QString name;
        int comparison; // 0 "greater", 1 "Less"
        int sizeKb;
        QStringList found;
    } cases[] = {
        {"everything between the oldest and newest date",
         "",
         0,
         0,
         {"readme.txt", "Notes.TXT", "guide.pdf", "main.c", "big.bin", "x\" OR \"1\"=\"1",
          "setup.exe"}},
        {"letter case ignored", "*.TXT", 0, 0, {"readme.txt", "Notes.TXT"}},
        {"pattern trimmed by OK", "  *.pdf  ", 0, 0, {"guide.pdf"}},
        {"unpacked size at most 100 KiB",
         "",
         1,
         100,
         {"readme.txt", "guide.pdf", "main.c", "x\" OR \"1\"=\"1"}},
        {"unpacked size at least 100 KiB",
         "",
         0,
         100,
         {"readme.txt", "Notes.TXT", "big.bin", "setup.exe"}},
        {"SQL text finds its own entry", "x\" OR \"1\"=\"1", 0, 0, {"x\" OR \"1\"=\"1"}},
        {"SQL text finds nothing else", "\") OR (1=1", 0, 0, {}},
    };
    Open(SampleEntries());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Find looks through the whole archive, whichever folder is selected.
        SelectFolder("docs\\");
        RunFind([&] { Fill(c.name, c.comparison, c.sizeKb); });
        EXPECT_EQ(window->ViewMode(), TMain_F::kFindView);
        EXPECT_EQ(Captions(), c.found);
        EXPECT_TRUE(FilterShown());
        EXPECT_EQ(Panel(1),
                  c.found.isEmpty() ? QString() : QStringLiteral("Files: %1").arg(c.found.size()));
        EXPECT_EQ(Panel(0), c.found.isEmpty() ? QStringLiteral("No entries match") : QString());
        EXPECT_EQ(window->LastSearchCriteria().pattern, c.name.trimmed().toStdString());
    }
}

TEST_F(FindTest, DialogStartsOverAtTheArchiveDates) {
    Open(SampleEntries());
    RunFind([&] { Fill("*.c", 1, 5); });
    ASSERT_EQ(Captions(), QStringList{"main.c"});
    RunFind([&] {
        EXPECT_EQ(In<QLineEdit>("filename_T")->text(), QString());
        EXPECT_TRUE(In<QLineEdit>("filename_T")->hasFocus());
        EXPECT_EQ(In<QComboBox>("SC1_L")->currentText(), QStringLiteral("greater"));
        EXPECT_EQ(In<QSpinBox>("CS1Value_T")->value(), 0);
        EXPECT_EQ(In<QDateTimeEdit>("DateFrom")->dateTime(), PickerDateTime(kOldest));
        EXPECT_EQ(In<QDateTimeEdit>("DateTo")->dateTime(), PickerDateTime(kNewest));
    });
    EXPECT_EQ(window->ListModel().EntryCount(), 7);
}

TEST_F(FindTest, ChangedPickersBoundTheDates) {
    Open(SampleEntries());
    RunFind([&] {
        In<QDateTimeEdit>("DateFrom")->setDateTime(PickerDateTime(45100.0));
        In<QDateTimeEdit>("DateTo")->setDateTime(PickerDateTime(45200.0));
    });
    // Both ends included.
    EXPECT_EQ(Captions(), (QStringList{"Notes.TXT", "guide.pdf", "big.bin"}));
}

TEST_F(FindTest, CancelLeavesTheListAsItWas) {
    Open(SampleEntries());
    Action("mnuShowAllArchiveFiles")->trigger();
    const QStringList before = Captions();
    RunFind([&] { Fill("*.c"); }, /*ok=*/false);
    EXPECT_EQ(Captions(), before);
    // The view mode still names the list shown, so a re-sort keeps showing every entry.
    EXPECT_EQ(window->ViewMode(), TMain_F::kAllFilesView);
    Action("mnuOrderSizeAsc")->trigger();
    EXPECT_EQ(window->ListModel().EntryCount(), 7);
    EXPECT_EQ(Captions().first(), QStringLiteral("x\" OR \"1\"=\"1"));
}

// Re-reading the archive (Refresh, or after a command) brings back the folder view; the view
// mode follows, so a re-sort does not bring back the last Find.
TEST_F(FindTest, RereadingReturnsToTheFolderView) {
    Open(SampleEntries());
    RunFind([&] { Fill("*.txt"); });
    ASSERT_EQ(window->ViewMode(), TMain_F::kFindView);
    Action("mnuRefresh")->trigger();
    EXPECT_EQ(window->ViewMode(), TMain_F::kFolderView);
    EXPECT_FALSE(FilterShown());
    Action("MnuOrderFileName")->trigger();
    EXPECT_EQ(window->ViewMode(), TMain_F::kFolderView);
    EXPECT_EQ(Captions(),
              (QStringList{"docs", "src", "readme.txt", "setup.exe", "x\" OR \"1\"=\"1"}));
}

// Whatever the list shows, the status bar counts and sums exactly its entries (folder items
// are not files).
TEST_F(FindTest, StatusTotalsMatchTheListShown) {
    Open(SampleEntries());
    auto check = [&](const char* when) -> Int64 {
        SCOPED_TRACE(when);
        const FileListModel& m = window->ListModel();
        Int64 count = 0, packed = 0, unpacked = 0;
        for (int r = 0; r < m.rowCount(); ++r) {
            if (m.Kind(r) != FileListModel::ItemKind::Entry) continue;
            const std::optional<CatalogRow> e = m.Entry(r);
            if (!e) {
                ADD_FAILURE() << "row " << r << " has no catalog row";
                continue;
            }
            ++count;
            packed += e->packed;
            unpacked += e->unpacked;
        }
        EXPECT_EQ(Panel(1), count > 0 ? QStringLiteral("Files: %1").arg(count) : QString());
        EXPECT_EQ(Panel(2), count > 0 ? QStringLiteral("Packed: ") + SizeText(packed) : QString());
        EXPECT_EQ(Panel(3),
                  count > 0 ? QStringLiteral("Unpacked: ") + SizeText(unpacked) : QString());
        return count;
    };
    // The root shows two folders and three of the seven files.
    EXPECT_EQ(check("after opening"), 3);
    SelectFolder("src\\");
    EXPECT_EQ(check("in a folder"), 2);
    RunFind([&] { Fill("*.txt"); });
    EXPECT_EQ(check("after a Find"), 2);
    Action("mnuShowAllArchiveFiles")->trigger();
    EXPECT_EQ(check("every file"), 7);
    Action("mnuRefresh")->trigger();
    EXPECT_EQ(check("after Refresh"), 3);
    // The tree's own Refresh rebuilds the tree and leaves the list as it was: the totals stay
    // those of the list.
    SelectFolder("docs\\");
    QAction* treeRefresh = nullptr;
    for (QAction* a : Tree()->actions())
        if (a->text() == QStringLiteral("&Refresh")) treeRefresh = a;
    ASSERT_NE(treeRefresh, nullptr);
    treeRefresh->trigger();
    EXPECT_EQ(check("after the tree's Refresh"), 2);
}

// After a Find, a click on the tree node that is already selected, or a key released in the
// tree, shows that folder again; a Tab that only brings the focus there does not.
TEST_F(FindTest, TreeClickOrKeyOnTheSelectedNodeLeavesAFind) {
    Open(SampleEntries());
    window->ShowTree(true);
    QTreeWidget* tree = Tree();
    SelectFolder("docs\\");
    const QStringList folder = Captions();
    ASSERT_EQ(folder, (QStringList{"..", "Notes.TXT", "guide.pdf"}));
    struct Case {
        const char* what;
        std::function<void()> act;
        bool leaves;
    } cases[] = {
        {"a click on the selected node",
         [&] {
             QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                               tree->visualItemRect(tree->currentItem()).center());
         },
         true},
        {"a key released in the tree", [&] { QTest::keyClick(tree, Qt::Key_Space); }, true},
        {"a Tab released in the tree", [&] { QTest::keyRelease(tree, Qt::Key_Tab); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunFind([&] { Fill("*.c"); });
        ASSERT_EQ(Captions(), QStringList{"main.c"});
        c.act();
        EXPECT_EQ(window->GetNodePath(), QStringLiteral("docs\\"));
        EXPECT_EQ(window->ViewMode(), c.leaves ? TMain_F::kFolderView : TMain_F::kFindView);
        EXPECT_EQ(Captions(), c.leaves ? folder : QStringList{"main.c"});
        EXPECT_EQ(FilterShown(), !c.leaves);
    }
}

TEST_F(FindTest, ArchiveWithoutEntriesStartsAtYesterday) {
    Open({});
    const double before = platform::NowDateTime() - 1.0;
    TDateTime from = 0, to = 0;
    RunFind([&] {
        from = PickerToDateTime(In<QDateTimeEdit>("DateFrom")->dateTime());
        to = PickerToDateTime(In<QDateTimeEdit>("DateTo")->dateTime());
    });
    const double after = platform::NowDateTime() - 1.0;
    const double second = 1.0 / 86400.0;
    EXPECT_GE(from, before - second);
    EXPECT_LE(from, after + second);
    EXPECT_EQ(from, to);
    EXPECT_TRUE(Captions().isEmpty());
}

TEST_F(FindTest, ResortingTheFindViewKeepsTheResult) {
    Open(SampleEntries());
    RunFind([&] { Fill("*e*"); });
    ASSERT_EQ(Captions(), (QStringList{"readme.txt", "Notes.TXT", "guide.pdf", "setup.exe"}));
    struct Case {
        const char* action;
        int code;
        QStringList captions;
    } cases[] = {
        {"MnuOrderFileName", 2, {"guide.pdf", "Notes.TXT", "readme.txt", "setup.exe"}},
        {"mnuOrderSizeDesc", 4, {"setup.exe", "Notes.TXT", "readme.txt", "guide.pdf"}},
        {"mnuOrderSizeAsc", 3, {"guide.pdf", "readme.txt", "Notes.TXT", "setup.exe"}},
        {"MnuOrderDateDesc", 6, {"setup.exe", "guide.pdf", "Notes.TXT", "readme.txt"}},
        {"MnuOrderDateAsc", 5, {"readme.txt", "Notes.TXT", "guide.pdf", "setup.exe"}},
        {"MnuOrderArchiveOrder", 1, {"readme.txt", "Notes.TXT", "guide.pdf", "setup.exe"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        Action(c.action)->trigger();
        EXPECT_EQ(window->ViewMode(), TMain_F::kFindView);
        EXPECT_EQ(Captions(), c.captions);
        EXPECT_TRUE(FilterShown());
        EXPECT_EQ(window->Settings().gridSortOrder, c.code);
        EXPECT_TRUE(Action(c.action)->isChecked());
    }
}

TEST_F(FindTest, ResortingOneItemStoresTheOrderWithoutRequery) {
    Open(SampleEntries());
    RunFind([&] { Fill("main.c"); });
    ASSERT_EQ(Captions(), QStringList{"main.c"});
    QSignalSpy resets(&window->ListModel(), &QAbstractItemModel::modelReset);
    Action("mnuOrderSizeDesc")->trigger();
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(window->Settings().gridSortOrder, 4);
    EXPECT_TRUE(Action("mnuOrderSizeDesc")->isChecked());
    EXPECT_FALSE(Action("MnuOrderArchiveOrder")->isChecked());
    // With more items the same click re-queries.
    Action("mnuShowAllArchiveFiles")->trigger();
    resets.clear();
    Action("MnuOrderFileName")->trigger();
    EXPECT_GT(resets.count(), 0);
}

// Under a locale that writes decimals with a comma the pickers follow the locale, and Find
// still finds by the dates they show.
TEST_F(FindTest, CommaDecimalLocale) {
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    struct Restore {
        QLocale locale;
        ~Restore() { QLocale::setDefault(locale); }
    } restore{saved};
    ASSERT_EQ(QLocale().decimalPoint(), QStringLiteral(","));

    Open(SampleEntries());
    RunFind([&] {
        QDateTimeEdit* from = In<QDateTimeEdit>("DateFrom");
        // German dates: day.month.year.
        EXPECT_EQ(from->displayFormat().left(8), QStringLiteral("dd.MM.yy"));
        from->setDateTime(PickerDateTime(45150.5));
    });
    EXPECT_EQ(Captions(),
              (QStringList{"guide.pdf", "main.c", "big.bin", "x\" OR \"1\"=\"1", "setup.exe"}));
    EXPECT_DOUBLE_EQ(window->LastSearchCriteria().dateFrom, 45150.5);
    EXPECT_EQ(window->LastSearchCriteria().dateTo, kNewest);
}

TEST_F(FindTest, ClearFiltersReturnsToTheFolderView) {
    Open(SampleEntries());
    // From the all-files view: the root, which that view selected.
    SelectFolder("docs\\");
    Action("mnuShowAllArchiveFiles")->trigger();
    ASSERT_EQ(window->ListModel().EntryCount(), 7);
    Action("mnuClearFilters")->trigger();
    EXPECT_EQ(window->ViewMode(), TMain_F::kFolderView);
    EXPECT_FALSE(FilterShown());
    EXPECT_EQ(window->GetNodePath(), QString());
    EXPECT_EQ(Captions(),
              (QStringList{"docs", "src", "readme.txt", "x\" OR \"1\"=\"1", "setup.exe"}));

    // From the find view: the folder that was selected when Find ran.
    SelectFolder("src\\");
    RunFind([&] { Fill("*.txt"); });
    ASSERT_EQ(window->ViewMode(), TMain_F::kFindView);
    Action("mnuClearFilters")->trigger();
    EXPECT_EQ(window->ViewMode(), TMain_F::kFolderView);
    EXPECT_EQ(Captions(), (QStringList{"..", "main.c", "big.bin"}));
    EXPECT_EQ(Panel(0), QStringLiteral(" src/"));
}

TEST(DialogPlacement, CentredAndKeptOnScreen) {
    const QSize dlg(400, 200);
    const ScreenLayout one{QSize(1280, 800), 1, 1280};
    const ScreenLayout two{QSize(1280, 800), 2, 1280 + 1920};
    struct Case {
        const char* what;
        QRect main;
        ScreenLayout screens;
        QPoint at;
    } cases[] = {
        {"centred", QRect(100, 100, 901, 601), one, QPoint(100 + 450 - 200, 100 + 300 - 100)},
        {"above the top", QRect(0, -500, 400, 600), one, QPoint(20, 20)},
        {"top exactly 0", QRect(0, -200, 400, 600), one, QPoint(20, 20)},
        {"below the bottom", QRect(900, 700, 800, 600), one, QPoint(1280 - 400, 800 - 200)},
        {"left of the screen", QRect(-600, 100, 400, 200), one, QPoint(20, 100)},
        {"right of a single screen", QRect(1500, 100, 400, 200), one, QPoint(880, 100)},
        {"second screen, centred", QRect(1500, 100, 900, 600), two, QPoint(1750, 300)},
        {"second screen, straddling", QRect(1290, 100, 200, 200), two, QPoint(1290, 100)},
        {"second screen, past its edge", QRect(3000, 100, 900, 600), two, QPoint(3200 - 400, 300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DialogPosition(c.main, dlg, c.screens), c.at);
    }
}

} // namespace
} // namespace orvex::app
