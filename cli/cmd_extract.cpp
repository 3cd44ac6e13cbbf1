// orvex-cli extract [-d DIR] [-p PASSWORD] [--overwrite|--skip-existing] ARCHIVE [MASK...]
// orvex-cli test [-p PASSWORD] ARCHIVE [MASK...]
//
// MASK is matched against an entry's full name ("/" separators, case-sensitive): "*" and "?"
// are wildcards and "*" also matches "/"; a mask without wildcards selects that exact entry,
// or, when it names a folder, everything below it. An existing file is kept unless
// --overwrite; on a terminal the user is asked first unless --skip-existing. Exit status: 0
// when everything went well; 1 when an entry failed, a mask selected nothing, an existing file
// was kept or the archive reported damage; 2 for unusable arguments and archives that cannot
// be read at all.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/write_support.h"
#include "engine/core/arc_vocabulary.h"
#include "engine/core/wildcard.h"
#include "engine/formats/format_table.h"
#include "engine/zip/zip_crypt.h"
#include "platform/file.h"

namespace orvex::cli {

namespace {

struct Options {
    bool test = false;
    std::string dir = ".";
    bool havePassword = false;
    ByteString password;
    enum class Existing { Ask, Overwrite, Skip } existing = Existing::Ask;
    std::string archive;
    std::vector<std::string> masks;
    std::string codePage; // --codepage: for names that declare none
    bool outer = false;   // --outer: a compressed TAR is one entry (the TAR), not its members
};

const char kExtractUsage[] =
    "usage: orvex-cli extract [-d DIR] [-p PASSWORD] [--overwrite|--skip-existing] [--outer] "
    "ARCHIVE [MASK...]\n";
const char kTestUsage[] = "usage: orvex-cli test [-p PASSWORD] [--outer] ARCHIVE [MASK...]\n";

// Parses the arguments; false (with a message) when they are unusable.
bool Parse(const std::vector<std::string>& args, Options& o, std::ostream& err) {
    const char* usage = o.test ? kTestUsage : kExtractUsage;
    bool options = true, haveExisting = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options && a == "--") {
            options = false;
        } else if (options && (a == "-p" || (!o.test && a == "-d"))) {
            if (i + 1 >= args.size()) {
                err << "orvex-cli: " << a << " needs a value\n" << usage;
                return false;
            }
            if (a == "-p") {
                o.password = args[++i];
                o.havePassword = true;
            } else {
                o.dir = args[++i];
            }
        } else if (options && !o.test && (a == "--overwrite" || a == "--skip-existing")) {
            const auto want =
                a == "--overwrite" ? Options::Existing::Overwrite : Options::Existing::Skip;
            if (haveExisting && o.existing != want) {
                err << "orvex-cli: --overwrite and --skip-existing exclude each other\n";
                return false;
            }
            haveExisting = true;
            o.existing = want;
        } else if (options && a == "--outer") {
            o.outer = true;
        } else if (options && a.size() > 1 && a[0] == '-') {
            err << "orvex-cli: unknown option '" << a << "'\n" << usage;
            return false;
        } else if (o.archive.empty()) {
            o.archive = a;
        } else {
            o.masks.push_back(a);
        }
    }
    if (o.archive.empty()) {
        err << usage;
        return false;
    }
    if (o.dir.empty()) {
        err << "orvex-cli: -d needs a folder\n";
        return false;
    }
    return true;
}

// An entry name for people: "/" separators, control characters escaped. Names that already
// hold "/" are disk paths and keep their form.
std::string Shown(const std::string& name) {
    const bool entryForm = name.find('/') == std::string::npos;
    std::string s;
    for (unsigned char c : name) {
        if (c == '\\' && entryForm) {
            s += '/';
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            s += buf;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s;
}

int Execute(Options& o, std::ostream& err) {
    if (platform::DirectoryExists(o.archive)) {
        err << "orvex-cli: " << o.archive << ": is a folder\n";
        return 2;
    }
    if (!platform::FileExists(o.archive)) {
        err << "orvex-cli: " << o.archive << ": no such file\n";
        return 2;
    }

    // The component of the archive's type, from the list of formats.
    const TArcType detected = DetectArcType(o.archive);
    if (detected == atFileOpenErr || detected == atUnsupported) {
        err << "orvex-cli: " << o.archive << ": cannot be read\n";
        return 2;
    }
    if (!IsDecided(detected)) {
        err << "orvex-cli: " << o.archive << ": not an archive of a supported type\n";
        return 2;
    }
    const std::unique_ptr<TDecompressClass> component = DefineDecompressionComponent(detected);
    if (!component || !component->CanExtract(detected)) {
        err << "orvex-cli: " << o.archive << ": " << ArcTypeId(detected)
            << " archives cannot be extracted yet\n";
        return 2;
    }
    TDecompressClass& extractor = *component;
    extractor.SetNameCodePage(o.codePage);
    int runErrors = 0;
    extractor.OnError = [&](Sender, const std::string& FileName, const std::string& ExtendedMsg,
                            const std::string&, int ECode) {
        // A rejected password attempt is not a failure of its own: an entry that no password
        // opens is counted as failed by the engine, one that the next answer opens is fine.
        if (ECode != kErrInvalidPassword) ++runErrors;
        err << "orvex-cli: ";
        if (!FileName.empty()) err << Shown(FileName) << ": ";
        err << ErrorMessage(ECode);
        if (!ExtendedMsg.empty() && ExtendedMsg != FileName)
            err << " (" << Shown(ExtendedMsg) << ")";
        err << "\n";
    };
    bool denied = false;
    RefuseLimitedUser(extractor, err, denied);
    try {
        extractor.SetArchiveFile(o.archive);
    } catch (const E_RAISE&) {
        err << "orvex-cli: " << o.archive << ": cannot be read\n";
        return 2;
    }
    if (extractor.ArchiveFile().empty() || runErrors > 0) return 2;
    const TArcType type = extractor.ArcType();
    if (!IsDecided(type)) {
        err << "orvex-cli: " << o.archive << ": not an archive of a supported type\n";
        return 2;
    }
    if (!extractor.CanExtract(type)) {
        err << "orvex-cli: " << o.archive << ": " << ArcTypeId(type)
            << " archives cannot be extracted yet\n";
        return 2;
    }

    extractor.NestedTarMembers = !o.outer;
    // --outer asks for the compressed TAR itself, not for its members.
    extractor.OnNestedTarFile = [](Sender, const std::string&, bool& doUnTar) { doUnTar = false; };
    CliMasks filter(o.masks);
    extractor.EntryFilter = [&filter](const std::string& name) {
        return filter.Empty() || filter.Select(name);
    };
    extractor.ExtractDir = o.dir;
    extractor.CreateStoredDirs = true;
    extractor.UseStoredDirs = true;

    // Passwords: -p, else ORVEX_PASSWORD, else the terminal. Without a terminal a missing or
    // wrong password is not asked again.
    ByteString preset;
    if (o.havePassword) {
        preset = o.password;
    } else if (const char* env = std::getenv("ORVEX_PASSWORD"); env != nullptr) {
        preset = env;
    }
    extractor.SetPassword(preset);
    // A password too long for AES is refused where it was typed: said once for -p and
    // ORVEX_PASSWORD, and asked again on the terminal. The password itself is never shown.
    bool toldTooLong = false;
    extractor.OnGetPassword = [&](Sender s, const std::string& FileName, ByteString& Password,
                                  TSeedKeyRecord&, TSeedKeyRecord&, bool& TryAgain) {
        const bool aes = IsAes(s.Entry.EncryptionMethod);
        if (aes && !toldTooLong && preset.size() > kAesMaxPassword) {
            toldTooLong = true;
            err << "orvex-cli: " << kAesPasswordTooLong << "\n";
        }
        if (!OnTerminal()) {
            TryAgain = false;
            return;
        }
        for (;;) {
            if (!ReadTerminalLine("Password for " + Shown(FileName) + ": ", Password, false)) {
                TryAgain = false;
                return;
            }
            if (!aes || Password.size() <= kAesMaxPassword) return;
            err << "orvex-cli: " << kAesPasswordTooLong << "\n";
        }
    };

    int kept = 0;
    bool all = false, none = false;
    if (o.existing == Options::Existing::Overwrite) {
        extractor.ConfirmOverwrites = false;
        extractor.OverwriteMode = omOverwrite;
    } else {
        extractor.ConfirmOverwrites = true;
        extractor.OnFileExists = [&](Sender, const std::string& FileName, std::string&,
                                     TOverwriteMode& mode) {
            bool replace = false;
            if (o.existing == Options::Existing::Ask && OnTerminal() && !none) {
                replace = all;
                while (!all) {
                    std::string answer;
                    if (!ReadTerminalLine(
                            "replace " + Shown(FileName) + "? [y]es, [n]o, [A]ll, [N]one: ", answer,
                            true)) {
                        none = true;
                        break;
                    }
                    if (answer == "y" || answer == "Y" || answer == "yes") {
                        replace = true;
                    } else if (answer == "A") {
                        replace = all = true;
                    } else if (answer == "N") {
                        none = true;
                    } else if (answer != "n" && answer != "no") {
                        continue;
                    }
                    break;
                }
            }
            mode = replace ? omOverwrite : omSkip;
            if (!replace) {
                ++kept;
                err << "orvex-cli: kept existing " << Shown(FileName) << "\n";
            }
        };
    }

    extractor.OnNextVolume = [&](Sender, std::string& VolumeName, int, bool FExists, bool& Cancel) {
        if (!FExists) {
            err << "orvex-cli: missing volume " << VolumeName << "\n";
            Cancel = true;
        }
    };
    bool damaged = false;
    extractor.OnCorruptZipHeader = [&](Sender, THeaderTypeState, bool& Cancel) {
        // Recover what the local headers still describe, but never call the archive sound.
        damaged = true;
        err << "orvex-cli: " << o.archive
            << ": no central directory; entries are read from their local headers\n";
        Cancel = false;
    };

    CancelOnInterrupt(extractor);
    if (o.test)
        extractor.ExtractToVerify();
    else
        extractor.Extract();
    EndIfInterrupted();
    if (denied) return 2;

    const std::vector<std::string> unused = filter.Unused();
    for (const std::string& m : unused)
        err << "orvex-cli: " << m << ": no entry matches\n";
    err << extractor.ExtractedCount << (o.test ? " OK, " : " extracted, ") << extractor.FailedCount
        << " failed";
    if (kept > 0) err << ", " << kept << " kept";
    err << "\n";
    const bool clean =
        extractor.FailedCount == 0 && unused.empty() && kept == 0 && runErrors == 0 && !damaged;
    return clean ? 0 : 1;
}

} // namespace

int CmdExtract(const std::vector<std::string>& args, std::ostream&, std::ostream& err) {
    Options o;
    std::vector<std::string> rest = args;
    if (!TakeCodePage(rest, o.codePage, err) || !Parse(rest, o, err)) return 2;
    return Execute(o, err);
}

int CmdTest(const std::vector<std::string>& args, std::ostream&, std::ostream& err) {
    Options o;
    o.test = true;
    std::vector<std::string> rest = args;
    if (!TakeCodePage(rest, o.codePage, err) || !Parse(rest, o, err)) return 2;
    return Execute(o, err);
}

} // namespace orvex::cli
