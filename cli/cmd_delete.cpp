// orvex-cli delete ARCHIVE MASK...
//
// Removes the entries the masks select (the command-line mask rule: "*" and "?" are wildcards,
// "*" also matches "/", a name without wildcards selects that entry or the folder and
// everything below it). The other entries are copied byte for byte. Deleting every entry leaves
// a valid empty archive. An archive that needs a password to be rewritten (encrypted names, or
// an encrypted folder that loses an entry) takes it from ORVEX_PASSWORD, else from the terminal.
// Exit status: 0 done; 1 a mask selected nothing or the archive could
// not be written; 2 unusable arguments, an unreadable archive, or a type that cannot be
// changed.
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/write_support.h"
#include "platform/fileinfo.h"

namespace orvex::cli {

namespace {
const char kDeleteUsage[] = "usage: orvex-cli delete ARCHIVE MASK...\n";
} // namespace

int CmdDelete(const std::vector<std::string>& given, std::ostream&, std::ostream& err) {
    std::vector<std::string> args = given;
    std::string codePage;
    if (!TakeCodePage(args, codePage, err)) return 2;
    std::vector<std::string> rest;
    bool options = true;
    for (const std::string& a : args) {
        if (options && a == "--") {
            options = false;
        } else if (options && a.size() > 1 && a[0] == '-') {
            err << "orvex-cli: unknown option '" << a << "'\n" << kDeleteUsage;
            return 2;
        } else {
            rest.push_back(a);
        }
    }
    if (rest.size() < 2) {
        err << kDeleteUsage;
        return 2;
    }
    const std::string archive = rest[0];
    const std::vector<std::string> masks(rest.begin() + 1, rest.end());

    std::unique_ptr<TCompressClass> writer;
    int errors = 0;
    if (const int status = BindArchiveToChange(archive, writer, err, errors, codePage); status != 0)
        return status;
    TCompressClass& zip = *writer;

    CliMasks filter(masks);
    zip.Switch = swDelete;
    zip.DefaultExt.clear();
    zip.EntryFilter = [&filter](const std::string& name) { return filter.Select(name); };
    zip.OnNonWriteableArchive = [&err](Sender, const std::string& name, bool& WriteToFile) {
        err << "orvex-cli: " << name << ": read-only, left unchanged\n";
        WriteToFile = false;
    };
    bool asked = false;
    zip.OnGetPassword = [&asked](Sender, const std::string&, ByteString& Password, TSeedKeyRecord&,
                                 TSeedKeyRecord&, bool& TryAgain) {
        TryAgain = false;
        if (asked) return;
        asked = true;
        if (const char* env = std::getenv("ORVEX_PASSWORD"); env != nullptr)
            Password = env;
        else if (OnTerminal())
            ReadSecret("Password: ", Password);
    };
    bool denied = false;
    RefuseLimitedUser(zip, err, denied);
    CancelOnInterrupt(zip);
    zip.Compress();
    EndIfInterrupted();
    if (zip.ArchiveBusy || denied) return 2;

    // Nothing was written when the directory could not be read: an unreadable archive.
    if (errors > 0 && zip.FilesDeleted == 0) return 2;
    const std::vector<std::string> unused = filter.Unused();
    for (const std::string& m : unused)
        err << "orvex-cli: " << m << ": no entry matches\n";
    err << (zip.CopySuccess ? zip.FilesDeleted : 0) << " deleted\n";
    return zip.CopySuccess && unused.empty() && errors == 0 ? 0 : 1;
}

} // namespace orvex::cli
