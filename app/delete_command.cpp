// Delete entries and Save As.
//
// Delete addresses entries by catalog row: the selected items give the full stored names (a
// folder item every entry at or below it), and the writer deletes exactly the entries whose
// stored names are in that set, compared literally, so "*" and "?" in a name are only
// characters. Save As copies the archive file through the same replacement as every rewrite.
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QTableView>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/compress_choice.h"
#include "app/main_window.h"
#include "platform/fileinfo.h"
#include "platform/replace.h"

namespace orvex::app {

namespace {

Int64 CatalogCount(Catalog& catalog) {
    try {
        CatalogStatement st = catalog.Prepare("SELECT count(*) FROM zipdata");
        return st.Step() ? st.Int(0) : 0;
    } catch (const CatalogError&) {
        return 0;
    }
}

} // namespace

void TMain_F::BitBtn6ClickmnuDelete1Click() {
    if (busy_ || ArchiveFile().isEmpty()) return;
    std::unique_ptr<TCompressClass> zip =
        MakeWriter(ArcType(), ZipTempDir(), settings_.nameCodePage);
    if (!zip || !zip->CanUpdate(ArcType())) {
        prompter_->Information(this, kTypeCannotChangeText);
        return;
    }
    if (!table_->selectionModel()->hasSelection()) {
        prompter_->Information(this, tr("Please select rows to delete."));
        return;
    }
    const Int64 total = CatalogCount(*catalog_);
    const std::vector<std::string> paths = SelectedEntryPaths();
    if (paths.empty()) return; // only ".." was selected
    const QString node = GetNodePath();

    // An unreadable count (0) never leads to deleting the archive file.
    if (total > 0 && static_cast<Int64>(paths.size()) >= total) {
        if (!prompter_->YesNo(this, tr("Delete all the files will result in the archive file "
                                       "being closed and deleted. Do you want continue?")))
            return;
        const QString archive = ArchiveFile();
        CloseArchive();
        if (!QFile::moveToTrash(archive))
            prompter_->Information(this, tr("Main") + QLatin1Char('\n') +
                                             tr("Unable to delete existing file ") + archive);
        return;
    }
    // The question counts files: the directory entries of a selected folder go with it but
    // are not files.
    const auto files = std::count_if(paths.begin(), paths.end(), [](const std::string& p) {
        return p.empty() || p.back() != '\\';
    });
    if (!prompter_->YesNo(this, tr("Delete the selected %1 files?").arg(files))) return;

    // The catalog lists files; the directory entries of a selected folder (the folder's own
    // and those of its subfolders) go with it, matched as a literal prefix of the stored name.
    const std::unordered_set<std::string> chosen(paths.begin(), paths.end());
    std::vector<std::string> folders;
    for (int row : SelectedRows())
        if (const FileListModel::FolderItem* f = model_->Folder(row))
            folders.push_back(f->path.toStdString());
    zip->Switch = swDelete;
    zip->DefaultExt.clear();
    zip->EntryFilter = [&chosen, &folders](const std::string& name) {
        if (chosen.count(name) > 0) return true;
        const std::string_view n = !name.empty() && name[0] == '\\'
                                       ? std::string_view(name).substr(1)
                                       : std::string_view(name);
        for (const std::string& f : folders)
            if (!f.empty() && n.starts_with(f)) return true;
        return false;
    };
    zip->OnError = [](Sender, const std::string&, const std::string&, const std::string&, int) {};
    zip->OnBegin = [this](Sender, const std::string& name, int, bool&) {
        SetPanel(0, tr(" Deleting: ") + QString::fromStdString(name));
        PumpEvents(false);
    };
    zip->OnProgress = [this](Sender, Byte, Byte byArchive) {
        SetProgress(byArchive);
        PumpEvents(false);
    };

    repaint();
    ApplicationBusy(true);
    DisplayCommand(6);
    SetCancelTarget([&zip] { zip->Cancel = true; });
    int deleted = 0;
    try {
        zip->SetArchiveFile(ArchiveFile().toStdString());
        deleted = zip->Compress();
    } catch (const std::exception&) {
        deleted = 0;
    }
    SetCancelTarget(nullptr);
    DisplayCommand(7);
    ApplicationBusy(false);
    if (deleted > 0) {
        RefreshArchive();
        SetNodePath(node);
        DBtoGrid(false);
    }
}

void TMain_F::mnuSaveAs1Click() {
    if (busy_ || ArchiveFile().isEmpty()) return;
    const QString archive = ArchiveFile();
    const std::optional<QString> chosen =
        prompter_->SaveFileName(this, tr("Save As"), archive, ArchiveFilter());
    if (!chosen || chosen->isEmpty()) return;
    const QString target = QFileInfo(*chosen).absoluteFilePath();

    // The same file under another name (a link, a second hard link, another spelling of the
    // path) is the archive itself: copying it onto itself would empty it.
    platform::FileInfo from, to;
    const bool exists = platform::GetFileInfo(target.toStdString(), to, true) && to.Exists();
    if (target == archive) return;
    if (exists && platform::GetFileInfo(archive.toStdString(), from, true) && from.SameFileAs(to))
        return;
    if (exists && !prompter_->YesNo(this, tr("Archive already exists... overwrite?"))) return;

    const std::string reason =
        platform::CopyFileThroughReplacement(archive.toStdString(), target.toStdString());
    if (!reason.empty()) {
        prompter_->Information(this, tr("Save As failed: ") + QString::fromStdString(reason));
        return;
    }
    DisplayFile(target);
}

} // namespace orvex::app
