// orvex-cli list [--json] [--outer] [-p PASSWORD] ARCHIVE [MASK...]: the entries of an archive,
// as a table for people or as one JSON object for scripts. A TAR inside a gzip, bzip2 or compress
// file is listed as its members; --outer lists the compressed file's one entry instead. An
// archive whose names are encrypted takes its password from -p, ORVEX_PASSWORD or the terminal.
//
// Names are printed in full with "/" separators and without a trailing "/" (directory entries
// say so in their own field); control characters in names and comments are printed as
// "\xHH" in the table and as "\u00HH" in JSON. A MASK is matched case-sensitively against the full
// name: "*" and "?" are wildcards ("*" also matches "/"); a mask without wildcards selects the
// entry of that name and, when it names a folder, everything below it.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "cli/write_support.h"
#include "engine/core/arc_vocabulary.h"
#include "engine/core/name_codec.h"
#include "engine/core/wildcard.h"
#include "engine/reader/tessel.h"
#include "engine/zip/zip_central.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/disk_manager.h"
#include "platform/file.h"

namespace orvex::cli {

namespace {

const char kListUsage[] =
    "usage: orvex-cli list [--json] [--outer] [-p PASSWORD] ARCHIVE [MASK...]\n";

void AppendPrintable(std::string& out, std::string_view text, platform::CodePage* oem);

// Text for output: control characters become "\xHH"; with a code page, bytes that are not
// UTF-8 are taken in it.
std::string Printable(std::string_view text, platform::CodePage* oem) {
    std::string out;
    AppendPrintable(out, text, oem);
    return out;
}

void AppendPrintable(std::string& out, std::string_view text, platform::CodePage* oem) {
    std::string utf8;
    if (oem != nullptr && !IsValidUtf8(text) && oem->ToUtf8(text, utf8)) text = utf8;
    static const char kHex[] = "0123456789abcdef";
    std::size_t run = 0; // start of the printable run not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7F) continue;
        out.append(text.substr(run, i - run));
        const char esc[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
        out.append(esc, 4);
        run = i + 1;
    }
    out.append(text.substr(run));
}

// The body of a JSON string: quotes and backslashes escaped, control characters as "\u00HH";
// with a code page, bytes that are not UTF-8 are taken in it.
void AppendJsonBody(std::string& out, std::string_view text, platform::CodePage* oem = nullptr) {
    std::string utf8;
    if (oem != nullptr && !IsValidUtf8(text) && oem->ToUtf8(text, utf8)) text = utf8;
    static const char kHex[] = "0123456789abcdef";
    std::size_t run = 0; // start of the run not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7F && c != '"' && c != '\\') continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            out.append(esc, 6);
        }
    }
    out.append(text.substr(run));
}

// A JSON string literal.
void AppendJson(std::string& out, std::string_view text, platform::CodePage* oem = nullptr) {
    out += '"';
    AppendJsonBody(out, text, oem);
    out += '"';
}

void AppendInt(std::string& out, long long v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// v right-aligned in width columns.
void AppendPadded(std::string& out, long long v, std::size_t width) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    const auto n = static_cast<std::size_t>(r.ptr - buf);
    if (n < width) out.append(width - n, ' ');
    out.append(buf, n);
}

void Put2(char* p, int v) {
    p[0] = static_cast<char>('0' + v / 10 % 10);
    p[1] = static_cast<char>('0' + v % 10);
}

// "YYYY-MM-DD" sep "HH:MM:SS", local time. Entries of one archive often share a date, so
// the last one formatted is kept.
class DateFormatter {
public:
    void Append(std::string& out, TDateTime date, char sep) {
        if (date != last_ || !valid_) {
            const platform::DateTimeParts p = platform::DecodeDateTime(date);
            Put2(text_, p.year / 100);
            Put2(text_ + 2, p.year % 100);
            text_[4] = '-';
            Put2(text_ + 5, p.month);
            text_[7] = '-';
            Put2(text_ + 8, p.day);
            Put2(text_ + 11, p.hour);
            text_[13] = ':';
            Put2(text_ + 14, p.minute);
            text_[16] = ':';
            Put2(text_ + 17, p.second);
            last_ = date;
            valid_ = true;
        }
        text_[10] = sep;
        out.append(text_, sizeof text_);
    }

private:
    TDateTime last_ = 0;
    bool valid_ = false;
    char text_[19] = {};
};

// 8 upper-case hex digits.
void AppendCrc(std::string& out, DWord crc) {
    static const char kHex[] = "0123456789ABCDEF";
    char text[8];
    for (int i = 0; i < 8; ++i)
        text[i] = kHex[(crc >> (28 - 4 * i)) & 15];
    out.append(text, 8);
}

std::string EncryptionText(const TCurrentEntry& e) {
    if (!e.Encrypted) return {};
    const std::string_view text = EncryptionMethodText(e.EncryptionMethod);
    return text.empty() ? std::string("Unknown") : std::string(text);
}

class Lister {
public:
    Lister(std::ostream& out, std::ostream& err, bool json, const std::vector<std::string>& masks,
           std::string codePage, bool outer, std::optional<ByteString> password)
        : out_(out), err_(err), json_(json), outer_(outer), masks_(masks),
          codePage_(std::move(codePage)),
          oem_(std::make_unique<platform::CodePage>(platform::kDefaultOemCodePage)),
          password_(std::move(password)) {}

    int Run(const std::string& path) {
        if (platform::DirectoryExists(path)) {
            err_ << "orvex-cli: " << path << ": is a folder\n";
            return 2;
        }
        TTessel t(std::make_shared<platform::LinuxDiskManager>());
        Wire(t);
        t.SetNameCodePage(codePage_);
        try {
            t.SetArchiveFile(path);
        } catch (const std::exception& e) {
            err_ << "orvex-cli: " << path << ": " << e.what() << "\n";
            return 2;
        }
        if (t.ArchiveFile().empty()) {
            if (!opened_) err_ << "orvex-cli: " << path << ": cannot open\n";
            return 2;
        }
        if (!IsDecided(t.ArcType())) {
            err_ << "orvex-cli: " << path << ": not an archive of a supported type\n";
            return 2;
        }
        // An archive whose names are encrypted: -p, else ORVEX_PASSWORD, else the terminal.
        if (password_) t.SetPassword(*password_);
        t.OnGetPassword = [](Sender, const std::string& file, ByteString& password, TSeedKeyRecord&,
                             TSeedKeyRecord&, bool& tryAgain) {
            tryAgain =
                OnTerminal() && ReadTerminalLine("Password for " + Printable(file, nullptr) + ": ",
                                                 password, false);
        };
        t.FileSpec = {"*"};
        t.RecurseDirs = true;
        t.ShowEmptyDirs = true;
        t.NestedTarMembers = !outer_;
        t.OnActivate = [this, &path](Sender s) { Begin(path, s); };
        t.OnRead = [this](Sender s, Int64, int) { Row(s); };
        const bool ok = t.Activate();
        if (!started_) {
            err_ << "orvex-cli: " << path << ": cannot list archives of type "
                 << ArcTypeId(t.ArcType()) << "\n";
            return 2;
        }
        Finish();
        if (!ok) {
            err_ << "orvex-cli: " << path << ": the listing failed\n";
            return 2;
        }
        int status = errors_ ? 1 : 0;
        for (const std::string& m : masks_.Unused()) {
            err_ << "orvex-cli: " << m << ": no entry matches\n";
            status = 1;
        }
        return status;
    }

private:
    void Wire(TTessel& t) {
        t.OnError = [this](Sender, const std::string& file, const std::string& ext,
                           const std::string&, int code) {
            err_ << "orvex-cli: " << Printable(file, nullptr) << ": " << ErrorMessage(code);
            if (!ext.empty()) err_ << " (" << ext << ")";
            err_ << "\n";
            if (code == kErrOpening) opened_ = true;
            errors_ = true;
        };
        // Never prompts: an existing volume is taken, a missing one ends the listing.
        t.OnNextVolume = [this](Sender, std::string& name, int, bool exists, bool& cancel) {
            if (!exists) {
                err_ << "orvex-cli: missing volume " << name << "\n";
                cancel = true;
            }
        };
        t.OnCorruptZipHeader = [this](Sender, THeaderTypeState, bool& cancel) {
            err_ << "orvex-cli: the central directory is damaged; listing the local headers\n";
            errors_ = true;
            cancel = false;
        };
        auto noDisk = [this](const char* what) {
            err_ << "orvex-cli: the archive spans several disks; insert " << what << "\n";
            errors_ = true;
        };
        t.OnGetZipFirstDisk = [noDisk](Sender, bool& cancel) {
            noDisk("the first disk");
            cancel = true;
        };
        t.OnGetZipNextDisk = [noDisk](Sender, const std::string&, bool& cancel) {
            noDisk("the next disk");
            cancel = true;
        };
        t.OnGetZipLastDisk = [noDisk](Sender, bool& cancel) {
            noDisk("the last disk");
            cancel = true;
        };
    }

    void Begin(const std::string& path, TZipCommon& t) {
        started_ = true;
        type_ = t.ArcType();
        if (json_) {
            buf_ += "{\"archive\": ";
            AppendJson(buf_, path);
            buf_ += ", \"type\": ";
            AppendJson(buf_, ArcTypeId(type_));
            buf_ += ", \"offset\": ";
            AppendInt(buf_, t.StartOffset());
            buf_ += ", \"entries\": [";
        } else {
            buf_ += "Archive: " + Printable(path, nullptr) + " (" + std::string(ArcTypeId(type_)) +
                    ")\n";
            buf_ += "        Size       Packed Ratio Method      Date       Time     CRC      "
                    "Attr  Name\n";
            buf_ += "------------ ------------ ----- ----------- ---------- -------- -------- "
                    "----- ----\n";
        }
    }

    void Row(TZipCommon& t) {
        const TCurrentEntry& e = t.Entry;
        // Archive form to output form: "\" separators become "/", a directory's trailing
        // separator goes.
        if (!masks_.Empty() && !masks_.Select(e.FileName)) return;
        name_.assign(e.FileName);
        for (char& c : name_)
            if (c == '\\') c = '/';
        const bool dir = (!name_.empty() && name_.back() == '/') || (e.ExternalAttr & 0x10) != 0;
        while (name_.size() > 1 && name_.back() == '/')
            name_.pop_back();

        if (!dir) {
            ++files_;
            size_ = TTessel::AddSizes(size_, e.UnpackedSize);
            packed_ = TTessel::AddSizes(packed_, e.PackedSize);
        }
        const std::string attr = FileAttrToString(type_, e.OSMadeBy(), e.ExternalAttr, '-');
        if (json_) {
            buf_ += rows_++ == 0 ? "\n  {\"name\": \"" : ",\n  {\"name\": \"";
            AppendJsonBody(buf_, name_);
            buf_ += dir ? "\", \"dir\": true, \"size\": " : "\", \"dir\": false, \"size\": ";
            AppendInt(buf_, e.UnpackedSize);
            buf_ += ", \"packed\": ";
            AppendInt(buf_, e.PackedSize);
            buf_ += ", \"ratio\": ";
            AppendInt(buf_, e.Ratio);
            buf_ += ", \"method\": ";
            AppendJson(buf_, e.sCompressionMethod);
            buf_ += ", \"crc\": \"";
            AppendCrc(buf_, e.CRC);
            buf_ += "\", \"date\": \"";
            dates_.Append(buf_, e.Date, 'T');
            buf_ += "\", \"attr\": ";
            AppendJson(buf_, attr);
            buf_ += ", \"encrypted\": ";
            AppendJson(buf_, EncryptionText(e));
            buf_ += ", \"comment\": ";
            AppendJson(buf_, e.FileComment, oem_.get());
            buf_ += '}';
        } else {
            AppendPadded(buf_, e.UnpackedSize, 12);
            buf_ += ' ';
            AppendPadded(buf_, e.PackedSize, 12);
            buf_ += ' ';
            AppendPadded(buf_, e.Ratio, 4);
            buf_ += "% ";
            const std::size_t methodAt = buf_.size();
            buf_ += e.sCompressionMethod;
            if (e.Encrypted) buf_ += '*';
            if (buf_.size() - methodAt < 11) buf_.append(11 - (buf_.size() - methodAt), ' ');
            buf_ += ' ';
            dates_.Append(buf_, e.Date, ' ');
            buf_ += ' ';
            AppendCrc(buf_, e.CRC);
            buf_ += ' ';
            buf_ += attr;
            if (attr.size() < 5) buf_.append(5 - attr.size(), ' ');
            buf_ += ' ';
            AppendPrintable(buf_, name_, nullptr);
            if (dir) buf_ += '/';
            buf_ += '\n';
        }
        Flush(false);
    }

    void Finish() {
        const int ratio = Ratio(packed_, size_);
        if (json_) {
            buf_ += rows_ == 0 ? "], \"totals\": {\"files\": " : "\n], \"totals\": {\"files\": ";
            AppendInt(buf_, files_);
            buf_ += ", \"size\": ";
            AppendInt(buf_, size_);
            buf_ += ", \"packed\": ";
            AppendInt(buf_, packed_);
            buf_ += ", \"ratio\": ";
            AppendInt(buf_, ratio);
            buf_ += "}}\n";
        } else {
            char line[160];
            buf_ += "------------ ------------ -----\n";
            std::snprintf(line, sizeof line, "%12lld %12lld %4d%% %lld file%s\n",
                          static_cast<long long>(size_), static_cast<long long>(packed_), ratio,
                          files_, files_ == 1 ? "" : "s");
            buf_ += line;
        }
        Flush(true);
    }

    void Flush(bool all) {
        if (!all && buf_.size() < (1u << 16)) return;
        out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
        buf_.clear();
    }

    std::ostream& out_;
    std::ostream& err_;
    bool json_;
    bool outer_; // --outer: a compressed TAR is one entry, not its members
    CliMasks masks_;
    std::string codePage_;
    std::unique_ptr<platform::CodePage> oem_;
    TArcType type_ = atNA;
    bool started_ = false;
    bool opened_ = false;
    std::optional<ByteString> password_;
    bool errors_ = false;
    long long files_ = 0;
    Int64 size_ = 0, packed_ = 0;
    long long rows_ = 0;
    std::string buf_, name_;
    DateFormatter dates_;
};

} // namespace

int CmdList(const std::vector<std::string>& given, std::ostream& out, std::ostream& err) {
    std::vector<std::string> args = given;
    std::string codePage;
    if (!TakeCodePage(args, codePage, err)) return 2;
    bool json = false;
    bool outer = false;
    std::optional<ByteString> password;
    if (const char* env = std::getenv("ORVEX_PASSWORD"); env != nullptr) password = env;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        if (args[i] == "--json") {
            json = true;
        } else if (args[i] == "--outer") {
            outer = true;
        } else if (args[i] == "-p" && i + 1 < args.size()) {
            password = args[++i];
        } else if (args[i] == "--") {
            ++i;
            break;
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            err << "orvex-cli: list: unknown option " << args[i] << "\n" << kListUsage;
            return 2;
        } else {
            break;
        }
    }
    if (i >= args.size()) {
        err << kListUsage;
        return 2;
    }
    const std::string archive = args[i];
    const std::vector<std::string> masks(args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                         args.end());
    return Lister(out, err, json, masks, codePage, outer, password).Run(archive);
}

} // namespace orvex::cli
