// New archive and Add files.
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "app/compress_choice.h"
#include "app/dialog_placement.h"
#include "app/main_window.h"
#include "app/new_archive_dialog.h"
#include "app/qt_text.h"
#include "platform/replace.h"
#include "platform/tempdir.h"

namespace orvex::app {

struct WriteCommandState {
    std::unique_ptr<TNewArchive_F> dialog;
    // The archive folder the list showed when Add files started.
    QString targetFolder;
};

namespace {

// Stored without compression: files that are archives already.
const std::vector<std::string> kStoredTypes = {
    ".ACE", ".ARC", ".ARJ", ".BH",  ".BZ",  ".BZ2", ".CAB", ".ENC", ".GZ",  ".HA",  ".JAR",
    ".LHA", ".LZH", ".MIM", ".PAK", ".PK3", ".PK_", ".RAR", ".TBZ", ".TGZ", ".UUE", ".UU",
    ".WAR", ".XXE", ".Z",   ".ZIP", ".ZOO", ".TSL", "7z",   "7zip", "7-zip"};

QString DateText(TDateTime d) {
    const QDateTime t = QDateTime(QDate(1899, 12, 30), QTime(0, 0))
                            .addMSecs(static_cast<qint64>(d * 86400000.0 + 0.5));
    return t.toString(QStringLiteral("MM/dd/yy hh:mm ap"));
}

// A name beside target that nothing uses yet, for the new archive that is to replace it. It
// carries our temporary-file prefix and this process's id, so that what a killed run leaves
// there is removed by the next run that writes into the folder.
QString ScratchNameBeside(const QString& target) {
    const QFileInfo info(target);
    for (;;) {
        const QString name = info.absolutePath() + QLatin1Char('/') + Q(platform::OwnedTempName()) +
                             QLatin1Char('.') + info.suffix();
        if (!QFileInfo::exists(name) && !QFileInfo(name).isSymLink()) return name;
    }
}

} // namespace

// Sets up a writer from the dialog's choices; the caller sets the archive name.
static void ConfigureWriter(TCompressClass& zip, const TNewArchive_F::Result& r, bool adding,
                            const QString& targetFolder) {
    zip.RecurseDirs = true;
    zip.EncryptHeaders = false;
    zip.RelativeDir = byItem;
    zip.Switch = swAdd;
    zip.DefaultExt.clear(); // the name is complete already
    // Checked files are taken exactly as named; checked folders are scanned with everything
    // below them.
    zip.LiteralFiles.clear();
    zip.FileSpec.clear();
    const std::string common = r.commonFolder.toStdString();
    switch (r.structure) {
    case kMinimalStructure:
        zip.StoredDirNames = sdRelative;
        zip.RootDir = common;
        break;
    case kIncludeSubFolders:
        zip.StoredDirNames = sdRelativeStoreStart;
        zip.RootDir = common;
        break;
    case kFullPath:
        zip.StoredDirNames = sdAbsoluteNoDrv;
        zip.RootDir.clear();
        break;
    case kFullDrivePath:
        zip.StoredDirNames = sdAbsolute;
        zip.RootDir.clear();
        break;
    default:
        zip.StoredDirNames = sdNone;
        zip.RootDir.clear();
        break;
    }
    if (adding) {
        // Under the folder the list shows, named relative to the selection's folder (or the
        // one above it, so that the folder's own name is kept).
        zip.StoredDirNames = sdAdd;
        QString folder = targetFolder;
        folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
        while (folder.endsWith(QLatin1Char('/')))
            folder.chop(1);
        zip.DefaultDir = folder.toStdString();
        zip.RootDir = r.structure == kIncludeSubFolders
                          ? TNewArchive_F::GetPreviousDirPath(r.commonFolder).toStdString()
                          : common;
    } else {
        zip.DefaultDir.clear();
    }
    const bool emptyDirs = r.options[kIncludeEmptyDirs];
    const bool relative = zip.StoredDirNames == sdRelative || zip.StoredDirNames == sdAdd;
    for (const QString& item : r.items) {
        const QFileInfo info(item);
        if (info.isDir() && !info.isSymLink()) {
            zip.FileSpec.push_back((item == QLatin1String("/") ? QString() : item).toStdString() +
                                   "/*");
            // The folder's own entry, unless the names start inside it (it has no name then).
            if (emptyDirs && !(relative && item.toStdString() == zip.RootDir))
                zip.LiteralFiles.push_back(item.toStdString());
        } else {
            zip.LiteralFiles.push_back(item.toStdString());
        }
    }
    // Hidden (dot) files and folders are taken only when asked for; links are never followed.
    const bool hidden = r.options[kIncludeHidden];
    zip.IncludeHiddenDirs = hidden;
    zip.ExcludeSpec.clear();
    if (!hidden) zip.ExcludeSpec.push_back(".*");
    zip.Attributes = TtslFileAttributes{fsZeroAttr, fsArchive, fsDirectory, fsReadOnly};
    if (hidden) zip.Attributes.Add(fsHidden).Add(fsSysFile);
    zip.AttributesEx = TtslFileAttributes{fsReparsePoints};
    zip.StoreEmptySubDirs = emptyDirs;
    zip.TranslateOemChar = r.options[kTranslateOem];
    zip.DateAttribute = r.options[kResetDates] ? daSysDate : daFileDate;
    static constexpr TDeflateType kEffort[] = {dtDeflateS, dtDeflateF, dtDeflateN, dtDeflateX};
    zip.DeflateType = kEffort[std::clamp(r.compression, 0, 3)];
    zip.CompressMethod = r.compression == 0 ? cmStore : cmDeflate;
    if (r.protect) {
        zip.SetPassword(r.password.toStdString());
        static constexpr TEncryptionMethod kMethods[] = {emZip_V2, emAes2_128, emAes2_192,
                                                         emAes2_256};
        zip.SetEncryptionMethod(kMethods[std::clamp(r.encryption, 0, 3)]);
    } else {
        zip.SetPassword(ByteString());
        zip.SetEncryptionMethod(emNone);
    }
    zip.StoreFilesOfType = kStoredTypes;
}

// The writer's events: status text, progress, questions, and a window that stays responsive.
static void WireWriter(TMain_F& w, TCompressClass& zip) {
    zip.OnBegin = [&w](Sender, const std::string& FileName, int, bool&) {
        if (w.CurrentCommand() == 3 || w.CurrentCommand() == 4)
            w.SetPanel(0, QObject::tr(" Compressing: ") + NamePart(FileName));
    };
    zip.OnEnd = [&w](Sender, const std::string&, bool) { w.SetPanel(0, QString()); };
    zip.OnProgress = [&w](Sender, Byte, Byte ByArchive) {
        w.SetProgress(ByArchive);
        w.PumpEvents(false);
    };
    zip.ProcessMessages = [&w] { w.PumpEvents(false); };
    zip.OnRecurseDir = [&w](Sender, const std::string& dir) {
        w.SetPanel(0, QObject::tr(" Scanning dir: ") + Q(dir));
        w.PumpEvents(false);
    };
    zip.OnNonWriteableArchive = [&w](Sender, const std::string& name, bool& WriteToFile) {
        WriteToFile =
            w.Ask().YesNo(&w, Q(name) + QObject::tr(" is ReadOnly, SysFile, or Hidden file...") +
                                  QStringLiteral("\n\n") + QObject::tr("Write to this file?"));
    };
    zip.OnRenameDupeFile = [&w](Sender, const std::string& FileName, std::string& NewFileName,
                                bool& Rename) {
        w.PumpEvents(true);
        const std::optional<QString> v =
            w.Ask().Text(&w, QObject::tr("OnRenameDupeFile event"),
                         QObject::tr("File exists... rename existing file as: "), Q(FileName));
        if (v)
            NewFileName = v->toStdString();
        else
            Rename = false;
    };
    TCompressClass* self = &zip;
    zip.OnReplaceFile = [&w, self](Sender, const std::string& FileName,
                                   const std::string& NewFileName, TDateTime Date,
                                   TDateTime NewDate, Int64 FileSize, Int64 NewFileSize, int Attr,
                                   int NewAttr, bool& Replace) {
        const QString cr = QStringLiteral("\n");
        const QString in = QStringLiteral("   ");
        auto attr = [self](int a) {
            return Q(self->FileAttrToString(static_cast<DWord>(a), '_')) + QStringLiteral("  (") +
                   QString::number(a) + QLatin1Char(')');
        };
        const QString text = QObject::tr("REPLACE:") + cr + in + Q(FileName) + cr + in +
                             QObject::tr("Size: ") + QString::number(FileSize) + cr + in +
                             QObject::tr("Date: ") + DateText(Date) + cr + in +
                             QObject::tr("Attr: ") + attr(Attr) + cr + cr + QObject::tr("WITH:") +
                             cr + in + Q(NewFileName) + cr + in + QObject::tr("Size: ") +
                             QString::number(NewFileSize) + cr + in + QObject::tr("Date: ") +
                             DateText(NewDate) + cr + in + QObject::tr("Attr: ") + attr(NewAttr);
        Replace = w.Ask().YesNo(&w, text);
    };
    zip.OnTmpFileMoveBegin = [&w](Sender, const std::string&, const std::string&, bool&) {
        w.SetPanel(0, QObject::tr("Creating archive from temp file"));
    };
    zip.OnTmpFileMoveEnd = [&w](Sender) { w.SetPanel(0, QString()); };
    // Engine errors are not shown: the archive read back afterwards shows what it holds.
    zip.OnError = nullptr;
}

// The volume size of a new archive, for writers that write volumes: asked until a whole
// number or a cancel is given; 0 writes one file.
static void AskVolumeSize(TMain_F& w, Int64& size, bool& cancel) {
    for (;;) {
        const std::optional<QString> typed =
            w.Ask().Text(&w, QObject::tr("Split archive?"), QObject::tr("Volume size in byte:"),
                         QStringLiteral("0"));
        if (!typed) {
            cancel = true;
            return;
        }
        bool whole = false;
        const qlonglong value = typed->trimmed().toLongLong(&whole);
        if (whole && value >= 0) {
            size = value;
            return;
        }
    }
}

// The dialog, made at first use with the size it had last time.
static TNewArchive_F& WriteDialog(TMain_F& w, WriteCommandState& st) {
    if (!st.dialog) {
        const AppSettings& s = w.Settings();
        st.dialog = std::make_unique<TNewArchive_F>(w.Ask(), &w);
        st.dialog->RestoreLayout(s.newArchiveWidth, s.newArchiveHeight, s.newArchiveTreeWidth);
    }
    return *st.dialog;
}

void TMain_F::TBBtnNewClick() {
    if (busy_) return;
    // The open archive stays open until the user confirms the new one.
    PumpEvents(true);
    if (!writeState_) writeState_ = std::make_shared<WriteCommandState>();
    WriteCommandState& st = *writeState_;
    TNewArchive_F& dlg = WriteDialog(*this, st);

    const bool options[4] = {settings_.fmIncludeHidden, settings_.fmIncludeEmptyDir,
                             settings_.fmResetDates, settings_.fmTranslateOemChar};
    st.targetFolder.clear();
    dlg.PrepareNew(settings_.newArchiveListType, options, QDir::currentPath());
    PlaceOverMain(&dlg, this);
    const bool ok = dlg.exec() == QDialog::Accepted;
    dlg.SaveLayout(settings_.newArchiveWidth, settings_.newArchiveHeight,
                   settings_.newArchiveTreeWidth);

    // The list style and the four options are kept, also when the dialog was cancelled.
    const int listType = dlg.ListType();
    settings_.newArchiveListType = listType == 8 || listType == 9 ? listType : 0;
    settings_.fmIncludeHidden = dlg.Option(kIncludeHidden);
    settings_.fmIncludeEmptyDir = dlg.Option(kIncludeEmptyDirs);
    settings_.fmResetDates = dlg.Option(kResetDates);
    settings_.fmTranslateOemChar = dlg.Option(kTranslateOem);
    if (!ok) return;

    const TNewArchive_F::Result& r = dlg.Choice();
    std::unique_ptr<TCompressClass> zip = MakeWriter(r.type, ZipTempDir(), settings_.nameCodePage);
    if (!zip) {
        Ask().Information(this, kTypeCannotChangeText);
        return;
    }
    CloseArchive();
    GridClear();
    TreeListClear();
    ApplicationBusy(true);
    DisplayCommand(3);

    // Over an existing file the new archive is written under a scratch name beside it and
    // copied over it through the archive replacement only once it is complete, so the old
    // file is never read, deleted or half-overwritten.
    const std::string target = platform::ResolveArchivePath(r.archive.toStdString());
    const bool replacing = r.replaceExisting && QFileInfo::exists(r.archive);
    const QString writePath = replacing ? ScratchNameBeside(Q(target)) : r.archive;

    ConfigureWriter(*zip, r, false, QString());
    WireWriter(*this, *zip);
    // A new file in a folder the user may not write to can go to another folder; an existing
    // one can only be replaced where it is.
    // Volumes are written under the name asked for only; a scratch name is copied as one file.
    if (!replacing)
        zip->OnGetVolumeSize = [this](Sender, Int64& size, bool& cancel) {
            AskVolumeSize(*this, size, cancel);
        };
    if (!replacing)
        zip->OnLimitedUser = [this](Sender, const std::string& ProtectedDir, std::string& UserDir,
                                    bool& Cancel) {
            Zip1LimitedUser(ProtectedDir, UserDir, Cancel);
        };
    TCompressClass* running = zip.get();
    SetCancelTarget([running] { running->Cancel = true; });
    int written = 0;
    try {
        zip->SetArchiveFile(writePath.toStdString());
        written = zip->Compress();
    } catch (const E_RAISE&) {
        written = 0;
    }
    bool complete = written > 0 && zip->CopySuccess && !zip->Cancel;
    if (replacing) {
        if (complete)
            complete =
                !target.empty() &&
                platform::CopyFileThroughReplacement(writePath.toStdString(), target).empty();
        QFile::remove(writePath);
    }
    SetPanel(0, QString());
    ApplicationBusy(false);

    // Open what was written; a file that cannot be read back leaves no archive open.
    const QString result = replacing ? r.archive : Q(zip->WrittenArchive());
    if (QFileInfo::exists(result) && (complete || !replacing) && RefreshList(result) &&
        IsDecided(ArcType())) {
        DisplayCommand(7);
    } else {
        Source().SetArchiveFile(std::string());
        DisplayCommand(2);
    }
    EnableMenus();
}

void TMain_F::TBBtnAddClick() {
    if (busy_) return;
    if (ArchiveFile().isEmpty() || !IsDecided(ArcType())) {
        Ask().Information(this, tr("Open archive before adding files."));
        return;
    }
    const TArcType type = ArcType();
    switch (type) {
    case atBh:
    case atBz2:
    case atCab:
    case atGZip:
    case atJar:
    case atLha:
    case atLzh:
    case atTar:
    case atTarGz:
    case atTarBz:
    case atZip:
    case atZipMV:
    case at7Zip:
        break;
    default:
        Ask().Information(this, tr("Orvex Cannot add files to this type of archive."));
        return;
    }
    if (type == atGZip || type == atBz2) {
        // A gzip or bzip2 file holds one file: adding replaces it.
        Ask().Information(
            this, tr("The %1 component is a single file\ncompressor.\n")
                      .arg(type == atGZip ? QStringLiteral("TGZip") : QStringLiteral("TBZip")));
    }
    const QString archive = ArchiveFile();
    // Split and spanned sets are listed and extracted, but not rewritten.
    std::unique_ptr<TCompressClass> zip = MakeWriter(type, ZipTempDir(), settings_.nameCodePage);
    if (!zip || !zip->CanUpdate(type)) {
        Ask().Information(this, kTypeCannotChangeText);
        return;
    }

    if (!writeState_) writeState_ = std::make_shared<WriteCommandState>();
    WriteCommandState& st = *writeState_;
    TNewArchive_F& dlg = WriteDialog(*this, st);
    st.targetFolder = GetNodePath();
    dlg.PrepareAdd(archive, type, settings_.newArchiveListType, QDir::currentPath());
    PlaceOverMain(&dlg, this);
    const bool ok = dlg.exec() == QDialog::Accepted;
    dlg.SaveLayout(settings_.newArchiveWidth, settings_.newArchiveHeight,
                   settings_.newArchiveTreeWidth);
    dlg.FinishAdd();
    if (!ok) return;

    const TNewArchive_F::Result& r = dlg.Choice();
    ApplicationBusy(true);
    DisplayCommand(4);
    ConfigureWriter(*zip, r, true, st.targetFolder);
    WireWriter(*this, *zip);
    TCompressClass* running = zip.get();
    SetCancelTarget([running] { running->Cancel = true; });
    try {
        zip->SetArchiveFile(archive.toStdString());
        zip->Compress();
    } catch (const E_RAISE&) {
    }
    SetPanel(0, QString());
    ApplicationBusy(false);

    // Read the archive again and come back to the folder the files went into.
    const QString folder = st.targetFolder;
    // Also when nothing was taken in, so that the list shows the archive as it is. It is
    // opened again as Refresh opens it, with its comment shown as after opening.
    DisplayFile(archive);
    SetNodePath(folder);
    DBtoGrid(false);
    DisplayCommand(7);
    EnableMenus();
}

} // namespace orvex::app
