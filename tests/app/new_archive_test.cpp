// New archive and Add files through the window: real files on disk, archives written by the
// engine and checked with the peer archivers, the dialog driven as a person would.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <string>

#include "app/compress_choice.h"
#include "app/main_window.h"
#include "app/new_archive_dialog.h"
#include "app_test_support.h"
#include "archive_window_fixture.h"
#include "engine/zip/zip_writer.h"
#include "support/shell_run.h"

namespace orvex::app {
namespace {

using test::HaveTool;

class NewArchiveTest : public apptest::ArchiveWindowTest {
protected:
    // in/a.txt, in/sub/b.txt, in/.hid, in/empty/
    void MakeFiles() {
        MustShell("mkdir -p in/sub in/empty && printf 'alpha\\n' > in/a.txt && "
                  "printf 'x%.0s' $(seq 1 400) > in/sub/b.txt && printf h > in/.hid");
    }
    // The stored names of an archive as unzip lists them, sorted; not checked for success.
    QStringList StoredNames(const QString& archive) {
        const test::ShellResult r = Run("unzip -Z1 '" + archive.toStdString() + "'");
        QStringList out =
            QString::fromStdString(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        out.sort();
        return out;
    }

    // Runs command with drive called on the dialog once it is on screen. drive returns with
    // the dialog closed (OK accepted it, or it pressed Cancel itself).
    void WithDialog(const std::function<void()>& command,
                    const std::function<void(TNewArchive_F&)>& drive) {
        bool ran = false;
        std::function<void()> poll = [&] {
            auto* d = window->findChild<TNewArchive_F*>();
            if (!d || !d->isVisible()) {
                QTimer::singleShot(10, window.get(), poll);
                return;
            }
            ran = true;
            drive(*d);
            if (d->isVisible()) d->reject();
        };
        QTimer::singleShot(0, window.get(), poll);
        command();
        EXPECT_TRUE(ran) << "the dialog never appeared";
    }
    void New(const std::function<void(TNewArchive_F&)>& drive) {
        WithDialog([this] { window->TBBtnNewClick(); }, drive);
    }
    void Add(const std::function<void(TNewArchive_F&)>& drive) {
        WithDialog([this] { window->TBBtnAddClick(); }, drive);
    }
};

TEST(CompressChoice, WrittenFamiliesGetTheirWriterEveryOtherTypeIsRefused) {
    struct Case {
        TArcType type;
        bool writer, jar;
    };
    const Case cases[] = {
        {atZip, true, false},   {atZipExe, true, false}, {atZipMV, true, false},
        {atZipDS, true, false}, {atJar, true, true},     {atJarExe, true, true},
        {atRar, false, false},  {atArj, false, false},   {atTar, true, false},
        {atTarGz, true, false}, {atTarBz, true, false},  {atBh, false, false},
        {at7Zip, true, false},  {atHA, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(ArcTypeId(c.type)));
        const std::unique_ptr<TCompressClass> w = MakeWriter(c.type, QString());
        ASSERT_EQ(w != nullptr, c.writer);
        if (!w) continue;
        EXPECT_EQ(dynamic_cast<TJar*>(w.get()) != nullptr, c.jar);
        EXPECT_FALSE(w->EncryptHeaders);
    }
}

TEST(NewArchiveNames, ExtensionsAndCommonFolder) {
    EXPECT_EQ(TNewArchive_F::WithExtension("/d/x.zip", "tgz"), "/d/x.tgz");
    EXPECT_EQ(TNewArchive_F::WithExtension("/d.e/x", "zip"), "/d.e/x.zip");
    EXPECT_EQ(TNewArchive_F::WithExtension("/d/.x", "zip"), "/d/.x.zip");
    EXPECT_EQ(TNewArchive_F::GetPreviousDirPath("/a/b"), "/a");
    EXPECT_EQ(TNewArchive_F::GetPreviousDirPath("/a"), "/");
    EXPECT_EQ(TNewArchive_F::GetPreviousDirPath("a"), "a");

    QTemporaryDir d;
    ASSERT_TRUE(QDir(d.path()).mkpath("p/q/r") && QDir(d.path()).mkpath("p/s"));
    QFile f(d.filePath("p/q/f.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QString p = d.path() + "/p";
    EXPECT_EQ(TNewArchive_F::GetRelativeDirectory({p + "/q/r"}), p + "/q/r");
    EXPECT_EQ(TNewArchive_F::GetRelativeDirectory({p + "/q/f.txt"}), p + "/q");
    EXPECT_EQ(TNewArchive_F::GetRelativeDirectory({p + "/q/r", p + "/q/f.txt"}), p + "/q");
    EXPECT_EQ(TNewArchive_F::GetRelativeDirectory({p + "/q/r", p + "/s"}), p);
    // A folder counted by the folder that holds it.
    EXPECT_EQ(TNewArchive_F::GetContainingDirectory({p + "/q/r"}), p + "/q");
    EXPECT_EQ(TNewArchive_F::GetContainingDirectory({p + "/q/f.txt"}), p + "/q");
    EXPECT_EQ(TNewArchive_F::GetContainingDirectory({p + "/q/r", p + "/q/f.txt"}), p + "/q");
    EXPECT_EQ(TNewArchive_F::GetContainingDirectory({p + "/q", p + "/s"}), p);
}

// A folder into a new ZIP without a password, with the traditional cipher and with AES; the
// archive is read back by the peers (also refused with a wrong password) and shown.
TEST_F(NewArchiveTest, NewZipFromFolderPlainAndEncrypted) {
    if (!HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
    MakeFiles();
    struct Case {
        const char* name; // typed without an extension where it has none
        const char* written;
        int typeItem;
        int encryption; // -1 none, 0 traditional, 1..3 AES
        int structure;
        bool hiddenAndEmpty; // "Include hidden files" and "Include empty directories"
        QStringList stored;
    };
    // The checked folder keeps its own name as the top folder.
    const QStringList withFolder = {"in/a.txt", "in/sub/b.txt"};
    const Case cases[] = {
        {"plain", "plain.zip", 6, -1, kMinimalStructure, false, withFolder},
        {"trad.zip", "trad.zip", 6, 0, kMinimalStructure, false, withFolder},
        {"aes128.zip", "aes128.zip", 6, 1, kIncludeSubFolders, false, withFolder},
        {"aes256.zip", "aes256.zip", 6, 3, kMinimalStructure, false, withFolder},
        {"all",
         "all.zip",
         6,
         -1,
         kMinimalStructure,
         true,
         {"in/", "in/.hid", "in/a.txt", "in/empty/", "in/sub/", "in/sub/b.txt"}},
        {"lib", "lib.jar", 2, -1, kMinimalStructure, false, withFolder},
    };
    const QString password = QStringLiteral(" pass word ");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        New([&](TNewArchive_F& d) {
            d.SetChecked(Path("in"), true);
            d.ArchiveType_L->setCurrentIndex(c.typeItem);
            d.PathEdit_T->setText(Path(c.name));
            d.DirectoryStructureGroup->button(c.structure)->setChecked(true);
            d.ArchiveOptions[kIncludeHidden]->setChecked(c.hiddenAndEmpty);
            d.ArchiveOptions[kIncludeEmptyDirs]->setChecked(c.hiddenAndEmpty);
            if (c.encryption >= 0) {
                d.PasswordProtect_Check->setChecked(true);
                d.Password1_T->setText(password);
                d.Password2_T->setText(password);
                d.EncryptionGroup->button(c.encryption)->setChecked(true);
            }
            d.ok_BClick();
        });
        const QString archive = Path(c.written);
        ASSERT_TRUE(QFile::exists(archive)) << Infos().join("; ").toStdString();
        EXPECT_EQ(StoredNames(archive), c.stored);
        const std::string a = "'" + archive.toStdString() + "'";
        if (c.encryption < 0) {
            EXPECT_EQ(Run("unzip -tq " + a).status, 0);
        } else {
            EXPECT_EQ(Run("7z t -p' pass word ' " + a).status, 0);
            EXPECT_NE(Run("7z t -pwrong " + a).status, 0);
            if (c.encryption == 0) {
                EXPECT_EQ(Run("unzip -tq -P ' pass word ' " + a).status, 0);
            }
        }
        // The new archive is open in the window.
        EXPECT_EQ(window->ArchiveFile(), archive);
        EXPECT_TRUE(window->ArcType() == atZip || window->ArcType() == atJar);
        EXPECT_EQ(Captions(), QStringList({"in"}));
        EXPECT_FALSE(window->IsBusy());
    }
}

// A folder ticked with every default: the archive is named after it, written in the folder the
// dialog browses, and holds the folder by its own name; files ticked beside it keep their names.
TEST_F(NewArchiveTest, NewFromATickedFolderKeepsItsNameAndIsWrittenWhereBrowsing) {
    MakeFiles();
    MustShell("mkdir -p out/proj/deep && printf one > out/proj/one.txt && printf two > "
              "out/proj/deep/two.txt && printf top > out/top.txt");
    struct Case {
        const char* what;
        QStringList ticked; // below out/
        const char* typed;  // nullptr: keep the offered name
        const char* offered;
        const char* written; // below out/
        QStringList stored;
    } cases[] = {
        {"folder, offered name",
         {"proj"},
         nullptr,
         "proj.zip",
         "proj.zip",
         {"proj/deep/two.txt", "proj/one.txt"}},
        {"folder and a file beside it, a typed relative name",
         {"proj", "top.txt"},
         "made/both",
         "proj.zip",
         "made/both.zip",
         {"proj/deep/two.txt", "proj/one.txt", "top.txt"}},
        {"a file, offered name", {"top.txt"}, nullptr, "top.zip", "top.zip", {"top.txt"}},
    };
    MustShell("mkdir -p out/made");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString offered;
        New([&](TNewArchive_F& d) {
            d.ShowFolder(Path("out"));
            for (const QString& t : c.ticked)
                d.SetChecked(Path("out/" + t), true);
            offered = d.PathEdit_T->text();
            if (c.typed) d.PathEdit_T->setText(QString::fromUtf8(c.typed));
            d.ok_BClick();
        });
        EXPECT_EQ(offered, QString::fromUtf8(c.offered));
        const QString archive = Path(QStringLiteral("out/") + c.written);
        ASSERT_TRUE(QFile::exists(archive)) << Infos().join("; ").toStdString();
        EXPECT_EQ(StoredNames(archive), c.stored);
        EXPECT_EQ(window->ArchiveFile(), archive);
        // Nothing was written beside the process's current folder.
        EXPECT_FALSE(QFile::exists(QDir::current().filePath(QString::fromUtf8(c.written))));
    }
}

TEST_F(NewArchiveTest, CancelledNewKeepsTheOpenArchive) {
    MakeFiles();
    MustShell("cd in && zip -qr ../open.zip a.txt");
    window->DisplayFile(Path("open.zip"));
    ASSERT_EQ(Captions(), QStringList{"a.txt"});
    bool shownWhileAsking = false;
    New([&](TNewArchive_F& d) {
        shownWhileAsking = window->ArchiveFile() == Path("open.zip") && !Captions().isEmpty();
        d.SetChecked(Path("in"), true);
        d.Cancel_B->click();
    });
    EXPECT_TRUE(shownWhileAsking);
    EXPECT_EQ(window->ArchiveFile(), Path("open.zip"));
    EXPECT_EQ(Captions(), QStringList{"a.txt"});
    EXPECT_TRUE(window->CurrentCommands()[Command::TbExtract]);
}

// Files that are archives already are stored; others, ".tar" among them, are compressed.
TEST_F(NewArchiveTest, ArchivesInsideAreStoredOthersCompressed) {
    MustShell("mkdir -p src && head -c 20000 /dev/zero > src/z.bin && cd src && "
              "zip -q0 inner.zip z.bin && cp z.bin inner.tar && cp z.bin NAME.ZIP");
    New([&](TNewArchive_F& d) {
        d.SetChecked(Path("src"), true);
        d.PathEdit_T->setText(Path("outer.zip"));
        d.ok_BClick();
    });
    const test::ShellResult r = Run("unzip -Zv outer.zip");
    ASSERT_EQ(r.status, 0) << r.err;
    // "unzip -Zv" gives each entry a block: its name, then "compression method: ..." lines.
    QMap<QString, QString> method;
    QString current;
    for (const QString& line : QString::fromStdString(r.out).split('\n')) {
        const QString t = line.trimmed();
        if (t.startsWith("Central directory entry #"))
            current.clear();
        else if (current.isEmpty() && !t.isEmpty() && !t.startsWith("-") && !t.contains(':'))
            current = t;
        if (t.startsWith("compression method:")) method[current] = t.section(':', 1).trimmed();
    }
    EXPECT_EQ(method.value("src/inner.zip"), "none (stored)");
    EXPECT_EQ(method.value("src/NAME.ZIP"), "none (stored)");
    EXPECT_EQ(method.value("src/inner.tar").left(8), "deflated");
    EXPECT_EQ(method.value("src/z.bin").left(8), "deflated");
}

// Every failed check keeps the dialog open with its message; the options are kept in the
// settings even after Cancel.
TEST_F(NewArchiveTest, ValidationMessagesKeepTheDialogOpen) {
    MakeFiles();
    New([&](TNewArchive_F& d) {
        d.PathEdit_T->setText(Path("v.zip"));
        d.ok_BClick();
        d.SetChecked(Path("in/a.txt"), true);
        d.PathEdit_T->setText("   ");
        d.ok_BClick();
        d.PathEdit_T->setText(Path("v.zip"));
        d.PasswordProtect_Check->setChecked(true);
        d.Password1_T->setText("abc");
        d.Password2_T->setText("abc ");
        d.ok_BClick();
        EXPECT_TRUE(d.Password1_T->text().isEmpty() && d.Password2_T->text().isEmpty());
        d.ok_BClick(); // both empty now
        const QString longPw(129, QLatin1Char('p'));
        d.Password1_T->setText(longPw);
        d.Password2_T->setText(longPw);
        d.EncryptionGroup->button(3)->setChecked(true);
        d.ok_BClick();
        d.PasswordProtect_Check->setChecked(false);
        d.ArchiveType_L->setCurrentIndex(0); // " Bh (BlakHole)": no writer
        EXPECT_TRUE(d.PathEdit_T->text().endsWith("v.bh"));
        d.ok_BClick();
        EXPECT_TRUE(d.isVisible());
        d.ArchiveOptions[kIncludeHidden]->setChecked(true);
        d.ArchiveOptions[kResetDates]->setChecked(true);
        d.Cancel_B->click();
    });
    EXPECT_EQ(Infos(), (QStringList{
                           "Please select files to archive.",
                           "Please select name for Archive.",
                           "Passwords do not match. Please re-enter passwords.",
                           "Please enter password or uncheck \"Password protect\".",
                           "The password is too long for AES (at most 128 bytes).",
                           "This archive type cannot be changed.",
                       }));
    EXPECT_FALSE(QFile::exists(Path("v.zip")) || QFile::exists(Path("v.tar")));
    EXPECT_TRUE(window->Settings().fmIncludeHidden);
    EXPECT_TRUE(window->Settings().fmResetDates);
    EXPECT_FALSE(window->Settings().fmIncludeEmptyDir);
}

// The name follows the type, and the type follows a name picked with "...".
TEST_F(NewArchiveTest, NameAndTypeFollowEachOther) {
    prompter->saves = {Path("picked.jar")};
    New([&](TNewArchive_F& d) {
        d.PathEdit_T->setText(Path("x.zip"));
        d.ArchiveType_L->setCurrentIndex(5); // " TarGz (TarGzip)"
        EXPECT_EQ(d.PathEdit_T->text(), Path("x.tgz"));
        d.SaveArchive_B->click();
        EXPECT_EQ(d.PathEdit_T->text(), Path("picked.jar"));
        EXPECT_EQ(d.ArchiveType_L->currentText(), " Jar (Jar)");
        d.Cancel_B->click();
    });
}

// The list style, the four options and the dialog's size outlive the window, also when the
// dialog was cancelled.
TEST_F(NewArchiveTest, DialogChoicesAreKeptInTheSettings) {
    New([&](TNewArchive_F& d) {
        d.findChild<QToolButton*>("LargeIconsButton")->click();
        d.ArchiveOptions[kIncludeEmptyDirs]->setChecked(true);
        d.ArchiveOptions[kTranslateOem]->setChecked(true);
        d.resize(900, 600);
        d.Cancel_B->click();
    });
    window->close();
    window.reset();

    TMain_F::Options o;
    o.settingsPath = dir.filePath(QStringLiteral("Orvex.conf"));
    o.prompter = std::make_unique<apptest::ScriptedPrompter>();
    window = std::make_unique<TMain_F>(std::move(o));
    window->show();
    New([&](TNewArchive_F& d) {
        EXPECT_EQ(d.ListType(), 8);
        EXPECT_EQ(d.size(), QSize(900, 600));
        EXPECT_FALSE(d.Option(kIncludeHidden));
        EXPECT_TRUE(d.Option(kIncludeEmptyDirs));
        EXPECT_TRUE(d.Option(kTranslateOem));
        d.findChild<QToolButton*>("ReportButton")->click();
        d.Cancel_B->click();
    });
    EXPECT_EQ(window->Settings().newArchiveListType, 0);
}

// New over an existing file: No keeps the dialog open; Yes replaces the file with a new
// archive holding only the new files, and only when that archive is complete.
TEST_F(NewArchiveTest, NewOverAnExistingFileReplacesItOnlyWhenComplete) {
    MakeFiles();
    MustShell("mkdir -p nothing && printf old > old.txt && zip -q old.zip old.txt");
    QFile f(Path("old.zip"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();

    // An empty folder yields no archive: the old file stays as it was.
    prompter->yesNo = {false, true};
    New([&](TNewArchive_F& d) {
        d.SetChecked(Path("nothing"), true);
        d.PathEdit_T->setText(Path("old.zip"));
        d.ok_BClick();
        EXPECT_TRUE(d.isVisible()); // No
        d.ok_BClick();              // Yes
    });
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    f.close();
    EXPECT_EQ(QDir(dir.path()).entryList({"*kvx*"}, QDir::Files | QDir::Hidden), QStringList());

    // What a killed run left beside the archive (its scratch name carries its process id) is
    // removed by the next run that writes there.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    const QString left = Path(QStringLiteral("kvx-%1-abcdef.zip").arg(gone));
    MustShell("printf partial > '" + left.toStdString() + "'");

    prompter->yesNo = {true};
    New([&](TNewArchive_F& d) {
        d.SetChecked(Path("in/sub"), true);
        d.PathEdit_T->setText(Path("old.zip"));
        d.ok_BClick();
    });
    EXPECT_EQ(StoredNames(Path("old.zip")), QStringList{"sub/b.txt"});
    EXPECT_EQ(window->ArchiveFile(), Path("old.zip"));
    EXPECT_EQ(Captions(), QStringList{"sub"});
    EXPECT_EQ(QDir(dir.path()).entryList({"*kvx*"}, QDir::Files | QDir::Hidden), QStringList());
}

// Add files while the list shows a folder: the files are stored under it and the window
// comes back to it.
TEST_F(NewArchiveTest, NewInAFolderThatCannotBeWrittenAsksForAnother) {
    // A folder this process may not write to: a read-only one, or (when running as root, who
    // may write anywhere on a writable file system) a read-only kernel folder.
    const QString locked = Path("locked");
    ASSERT_TRUE(QDir().mkpath(locked));
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    QString folder = locked;
    if (::access(locked.toLocal8Bit().constData(), W_OK) == 0) {
        folder = QStringLiteral("/proc/sys");
        if (::access("/proc/sys", W_OK) == 0) GTEST_SKIP() << "no folder here is unwritable";
    }
    MakeFiles();
    const QString other = Path("other");
    ASSERT_TRUE(QDir().mkpath(other));
    prompter->folders = {other};
    New([&](TNewArchive_F& d) {
        d.SetChecked(Path("in"), true);
        d.PathEdit_T->setText(folder + QStringLiteral("/made"));
        d.ok_BClick();
    });
    ASSERT_GE(prompter->asked.size(), 2);
    EXPECT_TRUE(
        prompter->asked.contains(QStringLiteral("folder|Select Directory|") + QDir::tempPath()))
        << prompter->asked.join("; ").toStdString();
    const QString made = other + QStringLiteral("/made.zip");
    ASSERT_TRUE(QFile::exists(made));
    EXPECT_EQ(StoredNames(made), (QStringList{"in/a.txt", "in/sub/b.txt"}));
    // The archive written in the chosen folder is the one the window opened.
    EXPECT_EQ(window->ArchiveFile(), made);
    EXPECT_EQ(Captions(), (QStringList{"in"}));
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(NewArchiveTest, AddStoresUnderTheFolderTheListShows) {
    MustShell("mkdir -p docs more/pack && printf r > readme.txt && printf g > docs/guide.txt && "
              "printf n > more/new.txt && printf x > more/pack/x.txt");
    struct Case {
        int structure;
        QStringList added;
    };
    const Case cases[] = {
        {kMinimalStructure, {"docs/new.txt", "docs/pack/x.txt"}},
        {kIncludeSubFolders, {"docs/more/new.txt", "docs/more/pack/x.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.structure);
        QFile::remove(Path("t.zip"));
        MustShell("zip -q t.zip readme.txt docs/guide.txt");
        window->DisplayFile(Path("t.zip"));
        window->SetNodePath("docs\\");
        window->DBtoGrid(false);
        Add([&](TNewArchive_F& d) {
            EXPECT_FALSE(d.PathEdit_T->isEnabled() || d.ArchiveType_L->isEnabled());
            EXPECT_FALSE(d.DirectoryStructureGroup->button(kFullPath)->isEnabled());
            d.SetChecked(Path("more/new.txt"), true);
            d.SetChecked(Path("more/pack"), true);
            d.DirectoryStructureGroup->button(c.structure)->setChecked(true);
            d.ok_BClick();
        });
        QStringList expected = QStringList{"docs/guide.txt", "readme.txt"} + c.added;
        expected.sort();
        EXPECT_EQ(StoredNames(Path("t.zip")), expected);
        EXPECT_EQ(window->GetNodePath(), "docs\\");
        EXPECT_TRUE(Captions().contains(c.structure == kMinimalStructure ? "new.txt" : "more"))
            << Captions().join(",").toStdString();
        EXPECT_EQ(Run("unzip -tq t.zip").status, 0);
    }
}

// A file already in the archive is replaced only when the REPLACE question is answered Yes.
TEST_F(NewArchiveTest, AddAsksBeforeReplacingAnEntry) {
    MustShell("mkdir -p v && printf old > v/readme.txt && cd v && zip -q ../r.zip readme.txt && "
              "printf newer > readme.txt && touch -d '2030-01-01 10:00' readme.txt");
    struct Case {
        bool yes;
        const char* content;
    };
    for (const Case& c : {Case{false, "old"}, Case{true, "newer"}}) {
        SCOPED_TRACE(c.yes);
        window->DisplayFile(Path("r.zip"));
        prompter->asked.clear();
        prompter->yesNo = {c.yes};
        prompter->texts = {std::nullopt}; // keeping the old entry: no other name for it
        Add([&](TNewArchive_F& d) {
            d.SetChecked(Path("v/readme.txt"), true);
            d.ok_BClick();
        });
        ASSERT_FALSE(prompter->asked.isEmpty());
        EXPECT_TRUE(prompter->asked.front().startsWith("yesno|REPLACE:\n   readme.txt\n   Size: 3"))
            << prompter->asked.front().toStdString();
        EXPECT_EQ(Run("unzip -p r.zip readme.txt").out, c.content);
    }
}

// A click on the busy indicator while a new archive is written stops it: no archive is
// left, none is open, and the window is usable again.
TEST_F(NewArchiveTest, CancelWhileWritingLeavesNoArchive) {
    MustShell("mkdir -p big && head -c 40000000 /dev/urandom > big/r.bin");
    QTimer cancel;
    int cancels = 0;
    QObject::connect(&cancel, &QTimer::timeout, window.get(), [&] {
        if (!window->IsBusy()) return;
        ++cancels;
        window->CancelCurrent();
    });
    New([&](TNewArchive_F& d) {
        d.SetChecked(Path("big"), true);
        d.PathEdit_T->setText(Path("big.zip"));
        cancel.start(20);
        d.ok_BClick();
    });
    cancel.stop();
    EXPECT_GT(cancels, 0) << "the writer never let the window run";
    EXPECT_FALSE(QFile::exists(Path("big.zip")));
    EXPECT_EQ(QDir(dir.path()).entryList({"*kvx*"}, QDir::Files | QDir::Hidden), QStringList());
    EXPECT_TRUE(window->ArchiveFile().isEmpty());
    EXPECT_FALSE(window->IsBusy());
}

TEST_F(NewArchiveTest, AddIsRefusedWithoutAnArchiveAndForTypesWithoutAWriter) {
    if (!HaveTool("arj")) GTEST_SKIP() << "arj is not installed";
    window->TBBtnAddClick();
    // ARJ archives are read, never written.
    MustShell("printf t > t.txt && arj a -y t.arj t.txt >/dev/null");
    window->DisplayFile(Path("t.arj"));
    ASSERT_EQ(window->ArcType(), atArj);
    window->TBBtnAddClick();
    // A split set is listed and extracted, never rewritten.
    MustShell("head -c 150000 /dev/urandom > n.bin && zip -q -s 64k split.zip n.bin");
    window->DisplayFile(Path("split.zip"));
    ASSERT_EQ(window->ArcType(), atZipMV);
    window->TBBtnAddClick();
    EXPECT_EQ(Infos(), (QStringList{"Open archive before adding files.",
                                    "Orvex Cannot add files to this type of archive.",
                                    "This archive type cannot be changed."}));
    EXPECT_EQ(window->findChild<TNewArchive_F*>(), nullptr);
}

// New Archive of type TAR and TAR in gzip, then Add on the TAR: GNU tar reads what was written.
TEST_F(NewArchiveTest, NewTarAndTarGzThenAddToTheTar) {
    if (!HaveTool("tar")) GTEST_SKIP() << "tar is not installed";
    MakeFiles();
    auto tarNames = [this](const QString& archive, const char* flags) {
        const test::ShellResult r =
            Run(std::string("tar ") + flags + " '" + archive.toStdString() + "'");
        EXPECT_EQ(r.status, 0) << r.err;
        QStringList out =
            QString::fromStdString(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        out.sort();
        return out;
    };
    struct Case {
        int typeItem;
        const char* written;
        const char* flags;
    };
    for (const Case& c : {Case{4, "n.tar", "-tf"}, Case{5, "n.tgz", "-tzf"}}) {
        SCOPED_TRACE(c.written);
        New([&](TNewArchive_F& d) {
            d.SetChecked(Path("in"), true);
            d.ArchiveType_L->setCurrentIndex(c.typeItem);
            d.PathEdit_T->setText(Path("n"));
            d.DirectoryStructureGroup->button(kMinimalStructure)->setChecked(true);
            d.ok_BClick();
        });
        ASSERT_TRUE(QFile::exists(Path(c.written))) << Infos().join("; ").toStdString();
        // A ticked folder keeps its own name as the top folder.
        EXPECT_EQ(tarNames(Path(c.written), c.flags), (QStringList{"in/a.txt", "in/sub/b.txt"}));
        EXPECT_EQ(Run(std::string("tar -xOf '") + Path(c.written).toStdString() + "' in/a.txt").out,
                  "alpha\n");
    }
    ASSERT_EQ(window->ArchiveFile(), Path("n.tgz"));
    window->DisplayFile(Path("n.tar"));
    ASSERT_EQ(window->ArcType(), atTar);
    MustShell("printf more > extra.txt");
    Add([&](TNewArchive_F& d) {
        d.SetChecked(Path("extra.txt"), true);
        d.ok_BClick();
    });
    EXPECT_EQ(tarNames(Path("n.tar"), "-tf"),
              (QStringList{"extra.txt", "in/a.txt", "in/sub/b.txt"}));
    EXPECT_EQ(Run("tar -xOf n.tar extra.txt").out, "more");
    EXPECT_FALSE(window->IsBusy());
}

TEST_F(NewArchiveTest, AddToAGzipFileSaysItHoldsOneFileAndReplacesIt) {
    if (!HaveTool("gzip")) GTEST_SKIP() << "gzip is not installed";
    // Stored without a date, the entry takes the file's own date, which is older.
    MustShell("printf old > notes.txt && gzip -n notes.txt && touch -d 2020-01-01 notes.txt.gz && "
              "printf new > notes.txt");
    window->MutableSettings().tarMembers = true;
    window->DisplayFile(Path("notes.txt.gz"));
    ASSERT_EQ(window->ArcType(), atGZip);
    prompter->yesNo = {true}; // replace notes.txt
    Add([&](TNewArchive_F& d) {
        d.SetChecked(Path("notes.txt"), true);
        d.ok_BClick();
    });
    EXPECT_TRUE(Infos().join("|").contains(QStringLiteral("TGZip component is a single file")))
        << Infos().join("|").toStdString();
    EXPECT_EQ(Run("gzip -dc notes.txt.gz").out, "new") << prompter->asked.join("|").toStdString();
}

} // namespace
} // namespace orvex::app
