#include "cli/write_support.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "engine/core/name_codec.h"
#include "engine/core/wildcard.h"
#include "platform/codepage.h"
#include "platform/fileinfo.h"

namespace orvex::cli {

namespace {

void AppendHex(std::string& out, unsigned char c) {
    static const char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

} // namespace

std::string ShownName(std::string_view name) {
    std::string out;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\')
            out += '/';
        else if (c < 0x20 || c == 0x7F)
            AppendHex(out, c);
        else
            out += ch;
    }
    return out;
}

std::string ShownComment(std::string_view text) {
    std::string utf8;
    if (!IsValidUtf8(text)) {
        platform::CodePage oem(platform::kDefaultOemCodePage);
        if (oem.ToUtf8(text, utf8)) text = utf8;
    }
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F)
            AppendHex(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

bool OnTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

// Echo goes off before the prompt appears, so that nothing typed in answer to it is ever
// shown (what was typed ahead of the prompt is discarded, as the terminal flushes it).
bool ReadTerminalLine(const std::string& prompt, std::string& line, bool echo) {
    termios saved{};
    const bool quiet = !echo && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        termios t = saved;
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &t);
    }
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    line.clear();
    bool ok = false;
    for (;;) {
        char c;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n <= 0) break;
        ok = true;
        if (c == '\n') break;
        line += c;
    }
    if (quiet) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    return ok;
}

bool ReadSecret(const std::string& prompt, std::string& line) {
    return ReadTerminalLine(prompt, line, false);
}

CliMasks::CliMasks(const std::vector<std::string>& masks) {
    for (const std::string& typed : masks) {
        std::string m = typed;
        for (char& c : m)
            if (c == '/') c = '\\';
        while (m.size() > 1 && m.back() == '\\')
            m.pop_back();
        const std::size_t index = masks_.size();
        if (HasWildcards(m))
            wild_.push_back(index);
        else
            literal_[m].push_back(index);
        masks_.push_back({std::move(m), typed, false});
    }
}

bool CliMasks::MarkLiteral(std::string_view key) {
    const auto it = literal_.find(key);
    if (it == literal_.end()) return false;
    for (std::size_t i : it->second)
        masks_[i].hit = true;
    return true;
}

bool CliMasks::Select(std::string_view name) {
    if (!name.empty() && name.back() == '\\') name.remove_suffix(1);
    bool any = false;
    if (!literal_.empty()) {
        any |= MarkLiteral(name);
        for (std::size_t p = name.find('\\'); p != std::string_view::npos;
             p = name.find('\\', p + 1))
            any |= MarkLiteral(name.substr(0, p));
    }
    for (std::size_t i : wild_) {
        if (WildcardMatch(name, masks_[i].text)) masks_[i].hit = any = true;
    }
    return any;
}

std::vector<std::string> CliMasks::Unused() const {
    std::vector<std::string> out;
    for (const Mask& m : masks_)
        if (!m.hit) out.push_back(ShownName(m.typed));
    return out;
}

bool TakeCodePage(std::vector<std::string>& args, std::string& codePage, std::ostream& err) {
    for (std::size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
        if (args[i] != "--codepage") continue;
        if (i + 1 >= args.size()) {
            err << "orvex-cli: --codepage needs a code page name (such as CP932)\n";
            return false;
        }
        codePage = args[i + 1];
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                   args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        --i;
    }
    if (!codePage.empty() && !platform::CodePage(codePage).Available()) {
        err << "orvex-cli: unknown code page '" << ShownName(codePage) << "'\n";
        return false;
    }
    return true;
}

namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int signo) {
    interrupted = signo;
}

} // namespace

void CancelOnInterrupt(TZipCommon& component) {
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    // The engine calls ProcessMessages with every piece of progress.
    auto before = component.ProcessMessages;
    component.ProcessMessages = [&component, before] {
        if (interrupted != 0) component.Cancel = true;
        if (before) before();
    };
}

void EndIfInterrupted() {
    const int signo = interrupted;
    if (signo == 0) return;
    std::signal(signo, SIG_DFL);
    std::raise(signo);
}

void ReportErrors(TCompressClass& writer, std::ostream& err, int& count) {
    writer.OnError = [&err, &count](Sender, const std::string& FileName,
                                    const std::string& ExtendedMsg, const std::string&, int ECode) {
        ++count;
        err << "orvex-cli: ";
        if (!FileName.empty()) err << ShownName(FileName) << ": ";
        err << ErrorMessage(ECode);
        if (!ExtendedMsg.empty() && ExtendedMsg != FileName)
            err << " (" << ShownName(ExtendedMsg) << ")";
        err << "\n";
    };
}

void TakeTurns(TCompressClass& writer, std::ostream& err) {
    writer.OnArchiveBusy = [&err](Sender, const std::string& name, bool& Wait) {
        Wait = OnTerminal();
        if (Wait)
            err << "orvex-cli: " << ShownName(name)
                << ": another run is changing it; waiting for it to finish\n";
    };
}

void RefuseLimitedUser(TZipCommon& component, std::ostream& err, bool& denied) {
    component.OnLimitedUser = [&err, &denied](Sender, const std::string& dir, std::string&,
                                              bool& cancel) {
        std::string shown = dir;
        while (shown.size() > 1 && shown.back() == '/')
            shown.pop_back();
        err << "orvex-cli: permission denied: " << ShownName(shown) << "\n";
        denied = true;
        cancel = true;
    };
    auto report = component.OnError;
    component.OnError = [report, &denied](Sender s, const std::string& FileName,
                                          const std::string& ExtendedMsg,
                                          const std::string& VolumeID, int ECode) {
        if (denied && ECode == kErrAccessPermissions) return;
        if (report) report(s, FileName, ExtendedMsg, VolumeID, ECode);
    };
}

int BindArchiveToChange(const std::string& archive, std::unique_ptr<TCompressClass>& writer,
                        std::ostream& err, int& errors, const std::string& codePage) {
    platform::FileInfo info;
    if (!platform::GetFileInfo(archive, info, true) || !info.IsRegular()) {
        err << "orvex-cli: " << archive << ": no such archive\n";
        return 2;
    }
    const TArcType type = DetectArcType(archive);
    if (type == atFileOpenErr || type == atUnsupported) {
        err << "orvex-cli: " << archive << ": cannot be read\n";
        return 2;
    }
    writer = DefineCompressComponent(type);
    if (!writer) {
        err << "orvex-cli: " << archive << ": " << kTypeCannotChange << "\n";
        return 2;
    }
    ReportErrors(*writer, err, errors);
    writer->SetNameCodePage(codePage);
    TakeTurns(*writer, err);
    try {
        writer->SetArchiveFile(archive);
    } catch (const E_RAISE&) {
        err << "orvex-cli: " << archive << ": cannot be read\n";
        return 2;
    }
    if (errors > 0) return 2;
    if (!writer->CanUpdate(writer->ArcType())) {
        err << "orvex-cli: " << archive << ": " << kTypeCannotChange << "\n";
        return 2;
    }
    return 0;
}

} // namespace orvex::cli
