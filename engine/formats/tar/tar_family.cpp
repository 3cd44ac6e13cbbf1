#include "engine/formats/tar/tar_family.h"

#include "engine/formats/tar/tar_writer.h"
#include "engine/formats/tar/untar.h"

namespace orvex {

std::unique_ptr<TDecompressClass> MakeTarExtractor(TArcType) {
    return std::make_unique<TUnTar>();
}

std::unique_ptr<TCompressClass> MakeTarWriter(TArcType type) {
    switch (type) {
    case atTarGz:
        return std::make_unique<TTarGZ>();
    case atTarBz:
        return std::make_unique<TTarBZ>();
    default:
        return std::make_unique<TTar>();
    }
}

int ExtractTarStream(TDecompressClass& host, TStream32& in, TFileAccessMethod target) {
    TUnTar untar;
    untar.FileSpec = host.FileSpec;
    untar.ExcludeSpec = host.ExcludeSpec;
    untar.LiteralFileSpec = host.LiteralFileSpec;
    untar.EntryFilter = host.EntryFilter;
    untar.ExtractDir = host.ExtractDir;
    untar.TempDir = host.TempDir;
    untar.UseStoredDirs = host.UseStoredDirs;
    untar.CreateStoredDirs = host.CreateStoredDirs;
    untar.RestoreFileAttr = host.RestoreFileAttr;
    untar.RecurseDirs = host.RecurseDirs;
    untar.ConfirmOverwrites = host.ConfirmOverwrites;
    untar.OverwriteMode = host.OverwriteMode;
    untar.DateAttribute = host.DateAttribute;
    untar.CheckDirPermissions = host.CheckDirPermissions;
    untar.SetUnicodeFilenames(host.UnicodeFilenames());
    untar.SetForceOemEncoding(host.ForceOemEncoding());
    untar.OemCodePage = host.OemCodePage;
    untar.AnsiCodePage = host.AnsiCodePage;
    untar.OnBegin = host.OnBegin;
    untar.OnEnd = host.OnEnd;
    untar.OnError = host.OnError;
    untar.OnFileExists = host.OnFileExists;
    untar.OnRenameFile = host.OnRenameFile;
    untar.OnExcludeFile = host.OnExcludeFile;
    untar.OnLimitedUser = host.OnLimitedUser;
    untar.ProcessMessages = host.ProcessMessages;
    // The host's cancel (set by its handlers or the shell) stops this run too.
    untar.OnProgress = [&host, &untar](Sender s, Byte file, Byte archive) {
        if (host.OnProgress) host.OnProgress(s, file, archive);
        if (host.Cancel) untar.Cancel = true;
    };
    const int n = untar.ExtractFromStream(in, atTar, target);
    host.Count += untar.Count;
    host.FailedCount += untar.FailedCount;
    host.ExtractedCount += untar.ExtractedCount;
    if (untar.Cancel) host.Cancel = true;
    return n;
}

} // namespace orvex
