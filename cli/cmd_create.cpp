// orvex-cli create [-t TYPE] [-m METHOD] [-l LEVEL] [-p PASSWORD] [--aes 128|192|256]
//                  [--encrypt-names] [-j N] ARCHIVE PATH...
// orvex-cli add    [-m METHOD] [-l LEVEL] [-p PASSWORD] [--aes 128|192|256] [-j N] ARCHIVE PATH...
//
// A PATH is stored as given relative to the current folder ("./" dropped, a leading "/"
// stripped); a PATH with a ".." component is refused. A folder is taken with everything below
// it, hidden files and empty folders included; symbolic links are left out with a notice and
// never followed. create refuses an ARCHIVE that exists; add creates a missing one and replaces
// entries whose file changed. Encryption: -p PASSWORD, else the environment variable
// ORVEX_PASSWORD, encrypts new entries (traditional ZIP encryption, or AES with --aes); --aes
// without either asks on the terminal. --encrypt-names (7z) encrypts the names too, so that the
// archive is not even listed without the password. -j N: N workers compress at the same time
// where the format allows (1: one thread; default one per core). Exit status: 0 all added; 1 some
// files failed or the archive could not be written; 2 unusable arguments, or an archive of a type
// that cannot be changed.
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/write_support.h"
#include "engine/formats/format_table.h"
#include "engine/zip/zip_crypt.h"
#include "platform/fileinfo.h"

namespace orvex::cli {

namespace {

struct Options {
    bool create = false;
    std::string type = "zip";
    TCompressMethod method = cmDeflate;
    TDeflateType effort = dtDeflateN;
    bool havePassword = false;
    ByteString password;
    int aes = 0; // 128, 192, 256
    bool encryptNames = false;
    int workers = 0;
    std::string archive;
    std::vector<std::string> paths;
};

const char kCreateUsage[] =
    "usage: orvex-cli create [-t TYPE] [-m METHOD] [-l LEVEL] [-p PASSWORD] "
    "[--aes 128|192|256] [--encrypt-names] [-j N] ARCHIVE PATH...\n";
const char kAddUsage[] = "usage: orvex-cli add [-m METHOD] [-l LEVEL] [-p PASSWORD] "
                         "[--aes 128|192|256] [-j N] ARCHIVE PATH...\n";

bool Parse(const std::vector<std::string>& args, Options& o, std::ostream& err) {
    const char* usage = o.create ? kCreateUsage : kAddUsage;
    bool options = true;
    bool haveMethod = false;
    int level = -1;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool takesValue = a == "-m" || a == "-l" || a == "-p" || a == "--aes" || a == "-j" ||
                                (o.create && a == "-t");
        if (options && a == "--") {
            options = false;
        } else if (options && o.create && a == "--encrypt-names") {
            o.encryptNames = true;
        } else if (options && takesValue) {
            if (i + 1 >= args.size()) {
                err << "orvex-cli: " << a << " needs a value\n" << usage;
                return false;
            }
            const std::string& v = args[++i];
            if (a == "-t") {
                o.type = v;
            } else if (a == "-j") {
                if (v.empty() || v.size() > 3 ||
                    v.find_first_not_of("0123456789") != std::string::npos || std::stoi(v) < 1) {
                    err << "orvex-cli: -j takes a number of workers from 1\n" << usage;
                    return false;
                }
                o.workers = std::stoi(v);
            } else if (a == "-m") {
                if (v == "store") {
                    o.method = cmStore;
                } else if (v == "deflate") {
                    o.method = cmDeflate;
                } else if (v == "bzip2" || v == "ppmd") {
                    err << "orvex-cli: method " << v << " cannot be written yet\n";
                    return false;
                } else {
                    err << "orvex-cli: unknown method '" << v << "'\n" << usage;
                    return false;
                }
                haveMethod = true;
            } else if (a == "-l") {
                if (v.size() != 1 || v[0] < '0' || v[0] > '9') {
                    err << "orvex-cli: LEVEL is 0..9\n" << usage;
                    return false;
                }
                level = v[0] - '0';
            } else if (a == "-p") {
                o.password = v;
                o.havePassword = true;
            } else {
                if (v != "128" && v != "192" && v != "256") {
                    err << "orvex-cli: --aes takes 128, 192 or 256\n" << usage;
                    return false;
                }
                o.aes = std::stoi(v);
            }
        } else if (options && a.size() > 1 && a[0] == '-') {
            err << "orvex-cli: unknown option '" << a << "'\n" << usage;
            return false;
        } else if (o.archive.empty()) {
            o.archive = a;
        } else {
            o.paths.push_back(a);
        }
    }
    if (o.archive.empty() || o.paths.empty()) {
        err << usage;
        return false;
    }
    if (WritableTypeNamed(o.type) == atNA) {
        err << "orvex-cli: archives of type '" << o.type << "' cannot be written yet\n";
        return false;
    }
    if (o.encryptNames && WritableTypeNamed(o.type) != at7Zip) {
        err << "orvex-cli: --encrypt-names is for 7z archives\n";
        return false;
    }
    // A type name with a method of its own (a text encoding) writes that unless -m was given.
    if (const auto named = WriteMethodNamed(o.type); named && !haveMethod) {
        o.method = *named;
        return true;
    }
    // 0 stores; 1-3 fast, 4-6 normal, 7-9 maximum deflate. An explicit "-m store" stores
    // whatever the level.
    if (level == 0 && (!haveMethod || o.method == cmDeflate)) o.method = cmStore;
    if (level >= 1) o.effort = level <= 3 ? dtDeflateF : level <= 6 ? dtDeflateN : dtDeflateX;
    return true;
}

// ".." anywhere in a path could store a name that leaves the folder it is extracted to.
bool HasParentStep(const std::string& path) {
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        if (path.compare(i, j - i, "..") == 0 && j - i == 2) return true;
        i = j + 1;
    }
    return false;
}

int Execute(Options& o, std::ostream& err) {
    platform::FileInfo arcInfo;
    platform::GetFileInfo(o.archive, arcInfo, true);
    if (arcInfo.IsDirectory()) {
        err << "orvex-cli: " << o.archive << ": is a folder\n";
        return 2;
    }
    if (o.create && arcInfo.Exists()) {
        err << "orvex-cli: " << o.archive << ": exists already\n";
        return 2;
    }

    // add: the writer of the archive's own type; create (or add to a missing archive): the
    // writer of the type asked for.
    std::unique_ptr<TCompressClass> zip;
    int errors = 0;
    if (arcInfo.Exists()) {
        if (const int status = BindArchiveToChange(o.archive, zip, err, errors); status != 0)
            return status;
    } else {
        zip = DefineCompressComponent(WritableTypeNamed(o.type));
        ReportErrors(*zip, err, errors);
        TakeTurns(*zip, err);
        zip->SetArchiveFile(o.archive);
    }

    // What to take in: files and folder entries by their exact names, folders' contents by a
    // recursive scan.
    for (const std::string& path : o.paths) {
        if (HasParentStep(path)) {
            err << "orvex-cli: " << path << ": paths with \"..\" are not taken\n";
            return 2;
        }
        platform::FileInfo info;
        if (!platform::GetFileInfo(path, info, false) || !info.Exists()) {
            err << "orvex-cli: " << path << ": no such file or folder\n";
            return 2;
        }
        if (info.IsSymlink()) {
            err << "orvex-cli: " << path << ": symbolic link left out\n";
            continue;
        }
        if (info.IsSpecial()) {
            err << "orvex-cli: " << path << ": not a regular file, left out\n";
            continue;
        }
        zip->LiteralFiles.push_back(path);
        if (info.IsDirectory()) {
            std::string folder = path;
            while (folder.size() > 1 && folder.back() == '/')
                folder.pop_back();
            zip->FileSpec.push_back(folder == "/" ? "/*" : folder + "/*");
        }
    }
    if (zip->LiteralFiles.empty()) {
        err << "orvex-cli: nothing to add\n";
        return 1;
    }

    zip->DefaultExt.clear(); // the archive is the file named, as named
    zip->Switch = swAdd;
    zip->StoredDirNames = sdRelative;
    zip->RelativeDir = byItem;
    zip->RootDir.clear();
    zip->RecurseDirs = true;
    zip->IncludeHiddenDirs = true;
    zip->StoreEmptySubDirs = true;
    zip->Attributes.Add(fsHidden).Add(fsSysFile).Add(fsDirectory);
    zip->AttributesEx = TtslFileAttributes{fsReparsePoints};
    zip->CompressMethod = o.method;
    zip->Workers = o.workers;
    zip->DeflateType = o.effort;
    zip->OnReplaceFile = [](Sender, const std::string&, const std::string&, TDateTime, TDateTime,
                            Int64, Int64, int, int, bool& Replace) { Replace = true; };
    zip->OnLinkLeftOut = [&err](Sender, const std::string& path) {
        err << "orvex-cli: " << ShownName(path) << ": symbolic link left out\n";
    };
    zip->OnNonWriteableArchive = [&err](Sender, const std::string& name, bool& WriteToFile) {
        err << "orvex-cli: " << name << ": read-only, left unchanged\n";
        WriteToFile = false;
    };

    // The password: -p, else ORVEX_PASSWORD, else (AES asked for) the terminal.
    ByteString password;
    bool havePassword = o.havePassword;
    if (havePassword) {
        password = o.password;
    } else if (const char* env = std::getenv("ORVEX_PASSWORD"); env != nullptr) {
        password = env;
        havePassword = true;
    } else if (o.aes != 0) {
        if (!OnTerminal()) {
            err << "orvex-cli: --aes needs a password (-p, ORVEX_PASSWORD or a terminal)\n";
            return 2;
        }
        std::string again;
        if (!ReadSecret("Password: ", password) || !ReadSecret("Again: ", again) ||
            again != password) {
            err << "orvex-cli: the passwords differ\n";
            return 2;
        }
        havePassword = true;
    }
    if (o.encryptNames && (!havePassword || password.empty())) {
        err << "orvex-cli: --encrypt-names needs a password (-p or ORVEX_PASSWORD)\n";
        return 2;
    }
    if (o.encryptNames) zip->EncryptHeaders = true;
    if (havePassword && password.empty() && o.aes != 0) {
        err << "orvex-cli: an empty password encrypts nothing\n";
        return 2;
    }
    if (havePassword) {
        zip->SetPassword(password);
        if (o.aes != 0) {
            if (password.size() > kAesMaxPassword) {
                err << "orvex-cli: " << kAesPasswordTooLong << "\n";
                return 2;
            }
            zip->SetEncryptionMethod(o.aes == 128   ? emAes2_128
                                     : o.aes == 192 ? emAes2_192
                                                    : emAes2_256);
        }
    }

    bool nothingNew = false;
    auto report = zip->OnError;
    zip->OnError = [&](Sender s, const std::string& FileName, const std::string& ExtendedMsg,
                       const std::string& VolumeID, int ECode) {
        // An add that finds every file already in the archive changes nothing: not a failure.
        if (ECode == kErrNothingToDo && !o.create) {
            nothingNew = true;
            return;
        }
        report(s, FileName, ExtendedMsg, VolumeID, ECode);
    };

    bool denied = false;
    RefuseLimitedUser(*zip, err, denied);
    CancelOnInterrupt(*zip);
    const int added = zip->Compress();
    EndIfInterrupted();
    if (zip->ArchiveBusy || denied) return 2;
    if (nothingNew && errors == 0) {
        err << "orvex-cli: nothing new to add; " << o.archive << " is unchanged\n";
        return 0;
    }
    err << added << " added, " << zip->FailedCount << " failed\n";
    if (!zip->CopySuccess) return 1;
    return zip->FailedCount == 0 && errors == 0 ? 0 : 1;
}

} // namespace

int CmdCreate(const std::vector<std::string>& args, std::ostream&, std::ostream& err) {
    Options o;
    o.create = true;
    if (!Parse(args, o, err)) return 2;
    return Execute(o, err);
}

int CmdAdd(const std::vector<std::string>& args, std::ostream&, std::ostream& err) {
    Options o;
    if (!Parse(args, o, err)) return 2;
    return Execute(o, err);
}

} // namespace orvex::cli
