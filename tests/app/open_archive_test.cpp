// The window over real archives: files made by the peer archivers in the test, listed by the
// engine's directory reader.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "app/folder_tree.h"
#include "app/main_window.h"
#include "app/size_text.h"
#include "app_test_support.h"
#include "archive_window_fixture.h"
#include "support/pe_builder.h"
#include "support/shell_run.h"
#include "support/zip_builder.h"

namespace orvex::app {
namespace {

using test::HaveTool;

class OpenArchiveTest : public apptest::ArchiveWindowTest {
protected:
    OpenArchiveTest() : ArchiveWindowTest({"zip"}) {}

    // A small tree of files: two at the root, three in folders two levels deep.
    void MakeFiles() {
        MustShell("mkdir -p in/docs/deep in/src && printf 'hello\\n' > in/readme.txt && "
                  "head -c 3000 /dev/zero > in/zeros.bin && printf 'x%.0s' $(seq 1 500) > "
                  "in/docs/guide.txt && printf 'int main(){}\\n' > in/src/main.c && "
                  "printf 'deep' > in/docs/deep/d.txt");
    }

    QStringList TreePaths() const {
        QStringList out;
        std::function<void(QTreeWidgetItem*, const QString&)> walk = [&](QTreeWidgetItem* it,
                                                                         const QString& prefix) {
            for (int i = 0; i < it->childCount(); ++i) {
                const QString p = prefix + it->child(i)->text(0) + QLatin1Char('/');
                out << p;
                walk(it->child(i), p);
            }
        };
        if (Tree()->topLevelItemCount() == 1) walk(Tree()->topLevelItem(0), QString());
        return out;
    }
};

TEST_F(OpenArchiveTest, ZipMadeByZipShowsTreeListTotalsAndCommands) {
    MakeFiles();
    MustShell("cd in && zip -qr -9 ../t.zip readme.txt zeros.bin docs src");
    const QString path = Path("t.zip");
    window->DisplayFile(path);

    EXPECT_EQ(window->ArcType(), atZip);
    EXPECT_EQ(window->windowTitle(), QStringLiteral(" Orvex - ") + path);
    EXPECT_FALSE(window->IsBusy());
    ASSERT_EQ(Tree()->topLevelItemCount(), 1);
    EXPECT_EQ(Tree()->topLevelItem(0)->text(0), QStringLiteral("t.zip"));
    EXPECT_EQ(TreePaths(), (QStringList{"docs/", "docs/deep/", "src/"}));
    EXPECT_EQ(Captions(), (QStringList{"docs", "src", "readme.txt", "zeros.bin"}));

    // The totals are those of the list shown: the root's two files.
    EXPECT_EQ(Panel(1), QStringLiteral("Files: 2"));
    EXPECT_EQ(Panel(3), QStringLiteral("Unpacked: ") + SizeText(6 + 3000));

    // Every file: the five files (zip's folder entries carry no size and are not listed); the
    // packed total is the one zipinfo reports for the archive.
    Action("mnuShowAllArchiveFiles")->trigger();
    const Int64 unpacked = 6 + 3000 + 500 + 13 + 4;
    EXPECT_EQ(Panel(1), QStringLiteral("Files: 5"));
    EXPECT_EQ(Panel(3), QStringLiteral("Unpacked: ") + SizeText(unpacked));
    const test::ShellResult z = Run("unzip -Zt t.zip");
    ASSERT_EQ(z.status, 0);
    const std::size_t bytes = z.out.find(" bytes compressed");
    ASSERT_NE(bytes, std::string::npos) << z.out;
    const std::size_t from = z.out.rfind(' ', bytes - 1) + 1;
    EXPECT_EQ(Panel(2),
              QStringLiteral("Packed: ") + SizeText(std::stoll(z.out.substr(from, bytes - from))));

    // A folder two levels down.
    Tree()->setCurrentItem(NodeAtPath(Tree(), QStringLiteral("docs\\deep\\")));
    EXPECT_EQ(Captions(), (QStringList{"..", "d.txt"}));
    EXPECT_EQ(Panel(3), QStringLiteral("Unpacked: ") + SizeText(4));

    const CommandState& c = window->CurrentCommands();
    EXPECT_TRUE(c[Command::TbExtract]);
    EXPECT_TRUE(c[Command::TbAdd]);
    EXPECT_TRUE(c[Command::TbDelete]);
    EXPECT_TRUE(c[Command::CtxEditComment]);
    EXPECT_TRUE(c[Command::MnuClose]);
}

TEST_F(OpenArchiveTest, TypesDecideListingAndCommands) {
    MakeFiles();
    MustShell("cd in && zip -qr ../plain.zip readme.txt docs");
    // A self-extracting form: an executable stub in front, offsets adjusted by zip -A.
    {
        test::PeLayout pe;
        const std::vector<std::uint8_t> stub = test::BuildPe(pe);
        QFile f(Path("sfx.exe"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(stub.data()), static_cast<qint64>(stub.size()));
    }
    MustShell("cat plain.zip >> sfx.exe && zip -qA sfx.exe");
    const bool haveUu = HaveTool("uuencode");
    if (haveUu) MustShell("uuencode plain.zip plain.zip > plain.uue");
    MustShell("printf 'just some text, no archive\\n' > notes.txt");

    struct Case {
        const char* file;
        bool decided;
        bool open; // a missing file leaves no archive open
        QStringList rootItems;
        bool extract, add, commentEditable;
    };
    std::vector<Case> cases = {
        {"plain.zip", true, true, {"docs", "readme.txt"}, true, true, true},
        {"sfx.exe", true, true, {"docs", "readme.txt"}, true, false, false},
        {"notes.txt", false, true, {}, false, false, false},
        {"missing.zip", false, false, {}, false, false, false},
    };
    if (haveUu) cases.push_back({"plain.uue", true, true, {"plain.zip"}, true, false, false});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        window->CloseArchive();
        window->DisplayFile(Path(k.file));
        EXPECT_EQ(IsDecided(window->ArcType()), k.decided);
        EXPECT_EQ(Captions(), k.rootItems);
        EXPECT_EQ(window->windowTitle(), k.decided ? QStringLiteral(" Orvex - ") + Path(k.file)
                                                   : QStringLiteral(" Orvex"));
        if (!k.decided) {
            EXPECT_EQ(Tree()->topLevelItemCount(), 0);
        }
        const CommandState& c = window->CurrentCommands();
        // Extract needs the family's extractor in this build as well.
        const bool extract = k.extract && ComponentsOf(window->ArcType()).extractor;
        EXPECT_EQ(c[Command::TbExtract], extract);
        EXPECT_EQ(c[Command::MnuExtract], extract);
        EXPECT_EQ(c[Command::TbAdd], k.add);
        EXPECT_EQ(c[Command::CtxEditComment], k.commentEditable);
        EXPECT_EQ(!window->ArchiveFile().isEmpty(), k.open);
        EXPECT_FALSE(window->IsBusy());
    }
}

TEST_F(OpenArchiveTest, EmptyZipShowsOnlyTheRoot) {
    // The smallest ZIP: an end record alone.
    QFile f(Path("empty.zip"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    f.close();
    window->DisplayFile(Path("empty.zip"));
    ASSERT_TRUE(IsDecided(window->ArcType()));
    ASSERT_EQ(Tree()->topLevelItemCount(), 1);
    EXPECT_EQ(Tree()->topLevelItem(0)->childCount(), 0);
    EXPECT_TRUE(Captions().isEmpty());
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(Panel(i), QString()) << i;
    EXPECT_EQ(Panel(0), QStringLiteral("The archive is empty"));
    EXPECT_TRUE(window->CurrentCommands()[Command::TbExtract]);
}

TEST_F(OpenArchiveTest, EmptyFoldersStoredInTheArchiveAreShown) {
    MustShell("mkdir -p in/full in/empty in/full/hollow && printf x > in/full/f.txt && "
              "cd in && zip -qr ../t.zip full empty");
    window->DisplayFile(Path("t.zip"));
    EXPECT_EQ(TreePaths(), (QStringList{"empty/", "full/", "full/hollow/"}));
    EXPECT_EQ(Captions(), (QStringList{"empty", "full"}));
    // Totals count files; a folder's own entry is its folder, not a nameless row.
    EXPECT_EQ(Panel(1), QString());
    SelectFolder("full\\");
    EXPECT_EQ(Captions(), (QStringList{"..", "hollow", "f.txt"}));
    EXPECT_EQ(Panel(1), QStringLiteral("Files: 1"));
    SelectFolder("empty\\");
    EXPECT_EQ(Captions(), QStringList{".."});
}

TEST_F(OpenArchiveTest, UnlistableFileIsNamedAndThePreviousArchiveStaysOpen) {
    MakeFiles();
    MustShell("cd in && zip -qr ../good.zip readme.txt docs");
    MustShell("head -c 4096 /dev/urandom > random.bin");
    // A ZIP cut short: its local header is there, the rest of the archive is not.
    MustShell("cd in && zip -q0 ../whole.zip zeros.bin && cd .. && head -c 100 whole.zip > "
              "cut.zip");
    struct Case {
        const char* file;
        const char* reason;
    } cases[] = {
        {"random.bin", "it is not an archive of a type Orvex reads"},
        {"missing.zip", "the file does not exist"},
        {"cut.zip", "the archive is damaged ("},
        {"in", "it is a folder"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        window->CloseArchive();
        prompter->asked.clear();
        prompter->files = {Path("good.zip"), Path(k.file)};
        window->OpenFromToolbar();
        ASSERT_EQ(Captions(), (QStringList{"docs", "readme.txt"}));
        window->OpenFromToolbar(); // the bad file
        const QStringList infos = Infos();
        ASSERT_EQ(infos.size(), 1) << prompter->asked.join('\n').toStdString();
        EXPECT_TRUE(infos[0].startsWith(QStringLiteral("Cannot open \"%1\": %2")
                                            .arg(Path(k.file), QString::fromUtf8(k.reason))))
            << infos[0].toStdString();
        // The good archive is still the open one, listed, with its commands.
        EXPECT_EQ(window->ArchiveFile(), Path("good.zip"));
        EXPECT_EQ(window->windowTitle(), QStringLiteral(" Orvex - ") + Path("good.zip"));
        EXPECT_EQ(Captions(), (QStringList{"docs", "readme.txt"}));
        EXPECT_TRUE(window->CurrentCommands()[Command::TbExtract]);
        EXPECT_FALSE(window->IsBusy());
    }
}

TEST_F(OpenArchiveTest, OpenDialogOffersAllFilesAndAZipWithoutExtensionOpens) {
    EXPECT_TRUE(TMain_F::ArchiveFilter().endsWith(QStringLiteral(";;All files (*)")))
        << TMain_F::ArchiveFilter().toStdString();
    MakeFiles();
    MustShell("cd in && zip -qr ../noext.zip readme.txt && mv ../noext.zip ../noext");
    prompter->files = {Path("noext")};
    window->OpenFromMenu();
    EXPECT_EQ(window->ArcType(), atZip);
    EXPECT_EQ(Captions(), (QStringList{"readme.txt"}));
    EXPECT_TRUE(Infos().isEmpty());
}

TEST_F(OpenArchiveTest, CancelDuringTheWalkKeepsWhatWasRead) {
    // Enough entries that the walk cannot end before the window first handles its events.
    MustShell(
        "mkdir many && cd many && seq 1 3000 | xargs touch && cd .. && zip -qrD many.zip many");
    // Handled at the walk's first look at pending events: the click on the busy indicator.
    QTimer::singleShot(0, window.get(), [this] { window->CancelCurrent(); });
    window->DisplayFile(Path("many.zip"));
    EXPECT_FALSE(window->IsBusy());
    const int rows = window->CatalogDb().EntriesRead();
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, 3000);
    // The rows read are shown, and a refresh reads them all.
    Tree()->setCurrentItem(NodeAtPath(Tree(), QStringLiteral("many\\")));
    EXPECT_EQ(Captions().size(), rows + 1); // with ".."
    window->RefreshArchive();
    EXPECT_EQ(window->CatalogDb().EntriesRead(), 3000);
}

TEST_F(OpenArchiveTest, MissingDirectoryRecordsAskWhetherToGoOn) {
    MakeFiles();
    MustShell("cd in && zip -qr ../t.zip readme.txt docs");
    QFile f(Path("t.zip"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray whole = f.readAll();
    f.close();
    const qsizetype central = whole.indexOf(QByteArray("PK\x01\x02", 4));
    ASSERT_GT(central, 0);
    const QString question =
        QStringLiteral("yesno|Header error... (missing or corrupt)\n\nContinue?");
    struct Case {
        const char* name;
        QByteArray bytes;
        bool answer; // to the question, when asked
        bool asked;
        QStringList items; // at the root afterwards
    };
    const std::vector<Case> cases = {
        {"only local headers, go on", whole.left(central), true, true, {"docs", "readme.txt"}},
        {"only local headers, stop", whole.left(central), false, true, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QFile out(Path("cut.zip"));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(k.bytes);
        out.close();
        prompter->asked.clear();
        prompter->yesNo = {k.answer};
        window->CloseArchive();
        window->DisplayFile(Path("cut.zip"));
        EXPECT_EQ(prompter->asked.contains(question), k.asked)
            << prompter->asked.join(',').toStdString();
        EXPECT_EQ(Captions(), k.items);
        EXPECT_FALSE(window->IsBusy());
    }
}

TEST_F(OpenArchiveTest, NameRelativeToTheCurrentFolderOpens) {
    MakeFiles();
    MustShell("mkdir -p elsewhere && cd in && zip -qr ../t.zip readme.txt");
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.filePath(QStringLiteral("elsewhere"))));
    // Opening moves the current folder to the archive's; the name must still reach the file.
    window->DisplayFile(QStringLiteral("../t.zip"));
    QDir::setCurrent(before);
    EXPECT_TRUE(IsDecided(window->ArcType()));
    EXPECT_EQ(Captions(), (QStringList{"readme.txt"}));
    EXPECT_EQ(QFileInfo(window->ArchiveFile()), QFileInfo(Path("t.zip")));
}

// Names stored in Shift-JIS without a declared code page: with the code-page setting the
// folder "表だよ" holds "一覧表.txt" (the 0x5C second bytes of 表 split nothing), and Extract
// writes them under those names.
TEST_F(OpenArchiveTest, NameCodePageSettingReadsShiftJisNames) {
    const std::string folder = "\x95\x5c\x82\xbe\x82\xe6/";
    const test::ZipLayout z = test::ZipBuilder()
                                  .Add(folder, "")
                                  .Add(folder + "\x88\xea\x97\x97\x95\x5c.txt", "contents")
                                  .Build();
    QFile f(Path("sjis.zip"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(z.bytes.data()), static_cast<qint64>(z.bytes.size()));
    f.close();

    window->MutableSettings().nameCodePage = QStringLiteral("CP932");
    window->DisplayFile(Path("sjis.zip"));
    EXPECT_EQ(TreePaths(), QStringList{QStringLiteral("表だよ/")});
    SelectFolder("表だよ");
    EXPECT_TRUE(Captions().contains(QStringLiteral("一覧表.txt")))
        << Captions().join(", ").toStdString();
}

} // namespace
} // namespace orvex::app
