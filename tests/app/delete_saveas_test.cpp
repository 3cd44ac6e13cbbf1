// Delete and Save As in the window, over archives made by zip and read back with unzip.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "archive_window_fixture.h"
#include "support/scratch_dir.h"

namespace orvex::app {
namespace {

using test::ReadFileBytes;

class DeleteSaveAsTest : public apptest::ArchiveWindowTest {
protected:
    // Two folders whose names share a prefix, a name with a wildcard character beside a name
    // the wildcard would match, and a file at the root.
    void MakeArchive() {
        Shell("mkdir -p in/a/sub in/ab && printf x > in/a/x.txt && printf y > in/a/sub/y.txt && "
              "printf z > in/ab/z.txt && printf k > in/keep.txt && printf s > 'in/q*.txt' && "
              "printf o > in/q1.txt && cd in && zip -qr ../t.zip .");
    }
    // The catalog (and so the question) counts files; directory entries go with their folder.
    static Int64 Files(const std::vector<std::string>& names) {
        return std::count_if(names.begin(), names.end(),
                             [](const std::string& n) { return n.back() != '/'; });
    }
    const std::vector<std::string> kAll{"a/",       "a/sub/",   "a/sub/y.txt", "a/x.txt", "ab/",
                                        "ab/z.txt", "keep.txt", "q*.txt",      "q1.txt"};
};

TEST_F(DeleteSaveAsTest, DeletesExactlyTheSelectedEntriesFromEveryView) {
    enum View { Folder, Found, AllFiles };
    struct Case {
        const char* what;
        View view;
        QString node; // folder view: the folder shown; find view: the name pattern
        QStringList select;
        std::vector<std::string> gone;
    };
    const Case cases[] = {
        {"folder beside a folder with the same prefix",
         Folder,
         "",
         {"a"},
         {"a/", "a/sub/", "a/sub/y.txt", "a/x.txt"}},
        {"a name holding a wildcard character", Folder, "", {"q*.txt"}, {"q*.txt"}},
        {"a folder below the root", Folder, "a\\", {"sub"}, {"a/sub/", "a/sub/y.txt"}},
        {"an entry found anywhere", Found, "y.txt", {"y.txt"}, {"a/sub/y.txt"}},
        {"entries of the all-files view",
         AllFiles,
         "",
         {"x.txt", "z.txt"},
         {"a/x.txt", "ab/z.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Shell("rm -rf in t.zip");
        MakeArchive();
        window->DisplayFile(Path("t.zip"));
        ASSERT_EQ(window->ArcType(), atZip);
        if (c.view == Folder) {
            window->SetNodePath(c.node);
            window->DBtoGrid(false);
        } else if (c.view == Found) {
            FindCriteria f;
            f.pattern = c.node.toStdString();
            f.dateTo = 1e6;
            window->DBtoGrid(f);
        } else {
            window->ShowAllFiles();
        }
        const QString shownNode = window->GetNodePath();
        Select(c.select);
        prompter->asked.clear();
        prompter->yesNo = {true};

        window->BitBtn6ClickmnuDelete1Click();

        EXPECT_EQ(
            prompter->asked,
            QStringList{QStringLiteral("yesno|Delete the selected %1 files?").arg(Files(c.gone))});
        std::vector<std::string> kept;
        std::copy_if(kAll.begin(), kAll.end(), std::back_inserter(kept), [&](const auto& n) {
            return std::find(c.gone.begin(), c.gone.end(), n) == c.gone.end();
        });
        EXPECT_EQ(Names("t.zip"), kept);
        // Re-read, back in the folder that was shown, and the list knows the entries are gone.
        EXPECT_EQ(window->ViewMode(), TMain_F::kFolderView);
        EXPECT_EQ(window->GetNodePath(), shownNode);
        EXPECT_EQ(window->CatalogDb().Totals().count, Files(kept));
        EXPECT_FALSE(window->IsBusy());
    }
}

TEST_F(DeleteSaveAsTest, NothingChangesWithoutAnEntryAndAYes) {
    MakeArchive();
    const std::string before = ReadFileBytes(Path("t.zip").toStdString());
    struct Case {
        const char* what;
        QString node;
        QStringList select;
        QStringList asked;
    };
    const Case cases[] = {
        {"no item selected", "", {}, {"info|Please select rows to delete."}},
        {"only the parent item", "a\\", {".."}, {}},
        {"the question answered No", "", {"keep.txt"}, {"yesno|Delete the selected 1 files?"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window->DisplayFile(Path("t.zip"));
        window->SetNodePath(c.node);
        window->DBtoGrid(false);
        Select(c.select);
        prompter->asked.clear();
        prompter->yesNo = {false};
        window->BitBtn6ClickmnuDelete1Click();
        EXPECT_EQ(prompter->asked, c.asked);
        EXPECT_EQ(ReadFileBytes(Path("t.zip").toStdString()), before);
    }
}

// Sets an environment variable for one scope and puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QString& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value.toUtf8());
    }
    ~ScopedEnv() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

TEST_F(DeleteSaveAsTest, DeletingEveryEntryMovesTheArchiveToTheTrash) {
    // A private trash: the desktop's data folder (and home, which decides which trash a file
    // on this file system goes to) point into the test's folder.
    const ScopedEnv home("HOME", dir.path());
    const ScopedEnv data("XDG_DATA_HOME", dir.path() + "/data");
    Shell("mkdir data && printf 1 > f1 && printf 2 > f2 && zip -q one.zip f1 f2");
    window->DisplayFile(Path("one.zip"));
    Select({"f1", "f2"});
    prompter->yesNo = {false, true};
    const QString question =
        "yesno|Delete all the files will result in the archive file being closed and "
        "deleted. Do you want continue?";

    window->BitBtn6ClickmnuDelete1Click(); // No: nothing happens
    EXPECT_TRUE(QFileInfo::exists(Path("one.zip")));
    EXPECT_EQ(window->ArchiveFile(), Path("one.zip"));

    window->BitBtn6ClickmnuDelete1Click(); // Yes: closed, then moved
    EXPECT_EQ(prompter->asked, (QStringList{question, question}));
    EXPECT_FALSE(QFileInfo::exists(Path("one.zip")));
    EXPECT_TRUE(QFileInfo::exists(dir.path() + "/data/Trash/files/one.zip"));
    EXPECT_TRUE(window->ArchiveFile().isEmpty());
    EXPECT_EQ(window->CatalogDb().Totals().count, 0);
}

// A TAR written by GNU tar: the selected folder goes, every other entry stays.
TEST_F(DeleteSaveAsTest, DeletesFromATar) {
    if (!test::HaveTool("tar")) GTEST_SKIP() << "tar is not installed";
    Shell("rm -rf in && mkdir -p in/a/sub in/ab && printf x > in/a/x.txt && "
          "printf y > in/a/sub/y.txt && printf z > in/ab/z.txt && printf k > in/keep.txt && "
          "tar cf t.tar -C in a ab keep.txt");
    window->DisplayFile(Path("t.tar"));
    ASSERT_EQ(window->ArcType(), atTar);
    Select({"a"});
    prompter->asked.clear();
    prompter->yesNo = {true};
    window->BitBtn6ClickmnuDelete1Click();
    EXPECT_EQ(prompter->asked, QStringList{"yesno|Delete the selected 2 files?"});
    std::istringstream in(Shell("tar tf t.tar"));
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);)
        names.push_back(line);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ab/", "ab/z.txt", "keep.txt"}));
    EXPECT_EQ(Shell("tar xOf t.tar keep.txt"), "k");
    EXPECT_FALSE(window->IsBusy());
}

TEST_F(DeleteSaveAsTest, TypesWithoutAWriterAreRefused) {
    if (!test::HaveTool("uuencode")) GTEST_SKIP() << "uuencode is not installed";
    // An encoded file, and a split set (listed and extracted, never rewritten).
    Shell("printf k > keep.txt && uuencode keep.txt keep.txt > t.uue && "
          "head -c 150000 /dev/urandom > noise.bin && zip -q -s 64k split.zip noise.bin keep.txt");
    struct Case {
        const char* archive;
        TArcType type;
    } cases[] = {{"t.uue", atUUE}, {"split.zip", atZipMV}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string before = ReadFileBytes(Path(c.archive).toStdString());
        window->DisplayFile(Path(c.archive));
        ASSERT_EQ(window->ArcType(), c.type);
        prompter->asked.clear();
        Select({"keep.txt"});
        window->BitBtn6ClickmnuDelete1Click();
        EXPECT_EQ(prompter->asked, QStringList{"info|This archive type cannot be changed."});
        EXPECT_EQ(ReadFileBytes(Path(c.archive).toStdString()), before);
    }
}

TEST_F(DeleteSaveAsTest, SaveAsCopiesAndOpensTheCopyButNeverOntoTheArchiveItself) {
    MakeArchive();
    const std::string archive = ReadFileBytes(Path("t.zip").toStdString());
    Shell("ln -s t.zip link.zip && ln t.zip hard.zip && mkdir sub");
    const QString overwrite = "yesno|Archive already exists... overwrite?";
    struct Case {
        const char* what;
        QString target;    // as chosen in the dialog
        bool answer;       // to the overwrite question
        QStringList asked; // after the save dialog's own entry
        bool opensCopy;    // the window shows the target afterwards
    };
    const Case cases[] = {
        {"a new name", Path("copy.zip"), true, {}, true},
        {"an existing file, replaced", Path("other.zip"), true, {overwrite}, true},
        {"an existing file, kept", Path("kept.zip"), false, {overwrite}, false},
        {"the archive through a link", Path("link.zip"), true, {}, false},
        {"the archive through a hard link", Path("hard.zip"), true, {}, false},
        {"the archive by another spelling", dir.path() + "/sub/../t.zip", true, {}, false},
        {"a folder that does not exist", Path("nowhere/x.zip"), true, {"*"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Shell("printf junk > other.zip && printf junk > kept.zip");
        window->DisplayFile(Path("t.zip"));
        prompter->asked.clear();
        prompter->saves = {c.target};
        prompter->yesNo = {c.answer};

        window->mnuSaveAs1Click();

        ASSERT_FALSE(prompter->asked.isEmpty());
        EXPECT_EQ(prompter->asked.front(), "save|Save As|" + Path("t.zip"));
        const QStringList rest = prompter->asked.mid(1);
        if (c.asked == QStringList{"*"}) {
            ASSERT_EQ(rest.size(), 1);
            EXPECT_TRUE(rest.front().startsWith("info|Save As failed: "))
                << rest.front().toStdString();
            EXPECT_GT(rest.front().size(), QString("info|Save As failed: ").size());
        } else {
            EXPECT_EQ(rest, c.asked);
        }
        const QString resolved = QFileInfo(c.target).absoluteFilePath();
        if (c.opensCopy) {
            EXPECT_EQ(ReadFileBytes(resolved.toStdString()), archive);
            EXPECT_EQ(window->ArchiveFile(), resolved);
            EXPECT_EQ(window->CatalogDb().Totals().count, Files(kAll));
        } else {
            EXPECT_EQ(window->ArchiveFile(), Path("t.zip"));
        }
        EXPECT_EQ(ReadFileBytes(Path("t.zip").toStdString()), archive);
        EXPECT_EQ(ReadFileBytes(Path("kept.zip").toStdString()), "junk");
        EXPECT_TRUE(QFileInfo(Path("link.zip")).isSymLink());
    }
}

} // namespace
} // namespace orvex::app
