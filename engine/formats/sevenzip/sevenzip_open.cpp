#include "engine/formats/sevenzip/sevenzip_open.h"

#include <array>

#include "engine/core/byte_cursor.h"
#include "engine/formats/sevenzip/sevenzip_header.h"
#include "platform/file.h"

namespace orvex::sevenzip {

namespace {

// Finds the volumes after the first: those on disk, then, while the archive's header still
// lies beyond them, the ones OnNextVolume points to.
bool GatherVolumes(TZipCommon& c, const std::string& first, TVolumeStream& volumes) {
    if (!volumes.AddVolume(first)) {
        c.RaiseErrorStr(first, "", "0", kErrOpening);
        return false;
    }
    while (platform::FileExists(VolumeName(first, volumes.Volumes() + 1)))
        if (!volumes.AddVolume(VolumeName(first, volumes.Volumes() + 1))) break;
    std::array<std::uint8_t, kStartHeaderSize> bytes{};
    if (!volumes.ReadAt(0, bytes.data(), kStartHeaderSize)) return true; // Open reports it
    TStartHeader start;
    std::string error;
    if (!ParseStartHeader(bytes, start, error)) return true;
    const std::uint64_t needed = kStartHeaderSize + start.NextHeaderOffset + start.NextHeaderSize;
    if (start.NextHeaderOffset > (std::uint64_t{1} << 62) ||
        start.NextHeaderSize > (std::uint64_t{1} << 62))
        return true;
    while (static_cast<std::uint64_t>(volumes.Size()) < needed) {
        const int number = volumes.Volumes() + 1;
        std::string name = VolumeName(first, number);
        if (!c.OnNextVolume) {
            c.RaiseErrorStr(name, "OnNextVolume", "0", kErrEventMissing);
            return false;
        }
        bool cancel = false;
        c.OnNextVolume(c, name, number, platform::FileExists(name), cancel);
        if (cancel) {
            c.Cancel = true;
            c.RaiseErrorStr(name, "", "0", kErrUserCanceled);
            return false;
        }
        if (platform::FileExists(name) && !volumes.AddVolume(name)) {
            c.RaiseErrorStr(name, "", "0", kErrOpening);
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<std::string> AskPassword(TZipCommon& c, const std::string& name, bool retry) {
    if (!retry && !c.Password().empty()) return c.Password();
    if (!c.OnGetPassword) return std::nullopt;
    ByteString pw;
    TSeedKeyRecord headerKeys = c.SeedHeaderKeys, dataKeys = c.SeedDataKeys;
    bool tryAgain = true;
    c.OnGetPassword(c, name, pw, headerKeys, dataKeys, tryAgain);
    if (!tryAgain) return std::nullopt;
    return pw;
}

bool OpenForComponent(TZipCommon& c, TStream32& in, const std::string& archiveName,
                      TOpenedArchive& out) {
    out.Stream = &in;
    if (!archiveName.empty() && IsFirstVolumeName(archiveName)) {
        if (!GatherVolumes(c, archiveName, out.Volumes)) return false;
        out.Stream = &out.Volumes;
    }
    const std::string shown = archiveName.empty() ? std::string("7z") : archiveName;
    bool asked = false, refused = false;
    const TPasswordQuery query = [&](bool retry) -> std::optional<std::string> {
        std::optional<std::string> pw = AskPassword(c, shown, retry || asked);
        // Asked again: the one before was wrong (a last wrong one is reported by the caller).
        if (retry && pw) c.RaiseErrorStr(shown, shown, "0", kErrInvalidPassword);
        asked = true;
        if (!pw) refused = true;
        return pw;
    };
    const TOpenResult r = out.Archive.Open(*out.Stream, 0, query, TLimits{}, c.CancelFlag());
    switch (r.Status) {
    case TOpenStatus::kOk:
        if (!out.Archive.Password().empty()) c.SetPassword(out.Archive.Password());
        return true;
    case TOpenStatus::kCancelled:
        c.RaiseErrorStr(shown, "", "0", kErrUserCanceled);
        return false;
    case TOpenStatus::kNeedPassword:
        if (!c.OnGetPassword && c.Password().empty())
            c.RaiseErrorStr(shown, "OnGetPassword", "0", kErrEventMissing);
        else
            c.RaiseErrorStr(shown, refused ? std::string(ErrorMessage(kErrUserCanceled)) : shown,
                            "0", kErrInvalidPassword);
        return false;
    case TOpenStatus::kWrongPassword:
        c.RaiseErrorStr(shown, shown, "0", kErrInvalidPassword);
        return false;
    case TOpenStatus::kUnsupported:
        c.RaiseErrorStr(shown, r.Message, "0", kErrUnsupportedMethod);
        return false;
    default:
        c.RaiseErrorStr(shown, r.Message, "0", kErrBadHeader);
        return false;
    }
}

std::int64_t FileTimeToUnix(std::uint64_t fileTime, std::uint32_t* nanoseconds) {
    constexpr std::int64_t kEpoch = 116444736000000000LL; // 1970-01-01 as FILETIME
    const std::int64_t t = static_cast<std::int64_t>(fileTime) - kEpoch;
    std::int64_t seconds = t / 10'000'000;
    std::int64_t rest = t % 10'000'000;
    if (rest < 0) {
        rest += 10'000'000;
        --seconds;
    }
    if (nanoseconds) *nanoseconds = static_cast<std::uint32_t>(rest * 100);
    return seconds;
}

std::string StoredName(const TFile& file) {
    std::string n = file.Name;
    for (char& ch : n)
        if (ch == '\\') ch = '/';
    if (file.IsDir && !n.empty() && n.back() != '/') n += '/';
    return n;
}

} // namespace orvex::sevenzip
