#include "engine/formats/sevenzip/sevenzip_header.h"

#include <algorithm>

#include "engine/core/byte_cursor.h"
#include "engine/core/crc.h"
#include "engine/core/name_codec.h"

namespace orvex::sevenzip {

namespace {

// Bounds of one folder's graph: far above what any writer makes, low enough that a hostile
// header cannot make the checks costly.
constexpr std::uint64_t kMaxCoders = 64;
constexpr std::uint64_t kMaxCoderStreams = 64;
constexpr std::uint64_t kMaxProps = 1 << 16;
constexpr int kMaxSkippedProperties = 1 << 16;

struct Fail {
    std::string text;
};

// A reader of the header's fields; any failure throws Fail with what was wrong (caught at the
// parser's entry, never leaving it).
class Reader {
public:
    Reader(std::span<const std::uint8_t> bytes, const TLimits& limits)
        : c_(bytes), limits_(limits) {}

    std::size_t Left() const { return c_.Remaining(); }

    std::uint8_t Byte() {
        const std::uint8_t b = c_.U8();
        if (!c_.Ok()) throw Fail{"the header ends early"};
        return b;
    }
    std::uint32_t U32() {
        const std::uint32_t v = c_.U32();
        if (!c_.Ok()) throw Fail{"the header ends early"};
        return v;
    }
    std::uint64_t U64() {
        const std::uint64_t v = c_.U64();
        if (!c_.Ok()) throw Fail{"the header ends early"};
        return v;
    }
    std::span<const std::uint8_t> Bytes(std::uint64_t n) {
        if (n > Left()) throw Fail{"the header ends early"};
        return c_.Bytes(static_cast<std::size_t>(n));
    }
    void Skip(std::uint64_t n) { Bytes(n); }

    // The variable-length number: the leading one bits of the first byte count the bytes that
    // follow, the rest of it gives the high bits.
    std::uint64_t Number() {
        const std::uint8_t first = Byte();
        std::uint8_t mask = 0x80;
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            if ((first & mask) == 0) {
                const std::uint64_t high = first & (mask - 1u);
                return value | (high << (8 * i));
            }
            value |= static_cast<std::uint64_t>(Byte()) << (8 * i);
            mask >>= 1;
        }
        return value;
    }
    // A count that each item of needs at least bytesPerItem bytes of what is left (or, for
    // items of no size, a count bounded by the limit on entries).
    std::uint64_t Count(const char* what, std::uint64_t bytesPerItem = 1) {
        const std::uint64_t n = Number();
        if (n > limits_.MaxEntries) throw Fail{std::string("too many ") + what};
        if (bytesPerItem > 0 && n > Left() / bytesPerItem)
            throw Fail{std::string("the count of ") + what + " exceeds the header"};
        return n;
    }
    std::uint32_t Index(std::uint64_t bound, const char* what) {
        const std::uint64_t n = Number();
        if (n >= bound) throw Fail{std::string("a ") + what + " is out of range"};
        return static_cast<std::uint32_t>(n);
    }
    void Expect(std::uint8_t id, const char* where) {
        if (Number() != id) throw Fail{std::string("unexpected property in the ") + where};
    }

    // n bits, most significant first.
    std::vector<bool> Bits(std::uint64_t n) {
        if ((n + 7) / 8 > Left()) throw Fail{"the header ends early"};
        std::vector<bool> v(static_cast<std::size_t>(n));
        std::uint8_t b = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            if (i % 8 == 0) b = Byte();
            v[static_cast<std::size_t>(i)] = (b & (0x80u >> (i % 8))) != 0;
        }
        return v;
    }
    // The all-defined byte and, when it is 0, the bit vector.
    std::vector<bool> Defined(std::uint64_t n) {
        if (Byte() != 0) return std::vector<bool>(static_cast<std::size_t>(n), true);
        return Bits(n);
    }
    std::vector<std::optional<std::uint32_t>> Digests(std::uint64_t n) {
        const std::vector<bool> defined = Defined(n);
        const std::uint64_t count = std::count(defined.begin(), defined.end(), true);
        if (count > Left() / 4) throw Fail{"the CRC table exceeds the header"};
        std::vector<std::optional<std::uint32_t>> crcs(static_cast<std::size_t>(n));
        for (std::size_t i = 0; i < crcs.size(); ++i)
            if (defined[i]) crcs[i] = U32();
        return crcs;
    }

    const TLimits& Limits() const { return limits_; }

private:
    ByteCursor c_;
    const TLimits& limits_;
};

void ReadPackInfo(Reader& r, TDatabase& db) {
    db.PackPos = r.Number();
    const std::uint64_t n = r.Count("packed streams");
    db.PackSizes.assign(static_cast<std::size_t>(n), 0);
    db.PackCrcs.assign(static_cast<std::size_t>(n), std::nullopt);
    for (int guard = 0;; ++guard) {
        if (guard > kMaxSkippedProperties) throw Fail{"too many properties"};
        const std::uint64_t id = r.Number();
        if (id == kEnd) break;
        if (id == kSize) {
            for (std::uint64_t& s : db.PackSizes)
                s = r.Number();
        } else if (id == kCRC) {
            db.PackCrcs = r.Digests(n);
        } else {
            r.Skip(r.Number());
        }
    }
}

void ReadFolder(Reader& r, TFolder& f) {
    const std::uint64_t numCoders = r.Number();
    if (numCoders == 0 || numCoders > kMaxCoders) throw Fail{"a folder has a bad coder count"};
    f.Coders.resize(static_cast<std::size_t>(numCoders));
    std::uint64_t ins = 0, outs = 0;
    for (TCoder& c : f.Coders) {
        const std::uint8_t flags = r.Byte();
        if (flags & 0xC0) throw Fail{"a coder uses alternative methods"};
        const unsigned idSize = flags & 0x0F;
        if (idSize > 8) throw Fail{"a coder id is too long"};
        std::uint64_t id = 0;
        for (std::uint8_t b : r.Bytes(idSize))
            id = id << 8 | b;
        c.MethodId = id;
        if (flags & 0x10) {
            const std::uint64_t in = r.Number(), out = r.Number();
            if (in == 0 || out == 0 || in > kMaxCoderStreams || out > kMaxCoderStreams)
                throw Fail{"a coder has a bad stream count"};
            c.NumInStreams = static_cast<std::uint32_t>(in);
            c.NumOutStreams = static_cast<std::uint32_t>(out);
        } else {
            c.NumInStreams = c.NumOutStreams = 1;
        }
        ins += c.NumInStreams;
        outs += c.NumOutStreams;
        if (flags & 0x20) {
            const std::uint64_t size = r.Number();
            if (size > kMaxProps) throw Fail{"a coder's properties are too long"};
            const std::span<const std::uint8_t> p = r.Bytes(size);
            c.Props.assign(p.begin(), p.end());
        }
    }
    if (ins > kMaxCoderStreams || outs > kMaxCoderStreams)
        throw Fail{"a folder has too many streams"};
    const std::uint64_t numBind = outs - 1;
    if (numBind > ins) throw Fail{"a folder has more bindings than inputs"};
    f.BindPairs.resize(static_cast<std::size_t>(numBind));
    for (TBindPair& b : f.BindPairs) {
        b.InIndex = r.Index(ins, "binding's input");
        b.OutIndex = r.Index(outs, "binding's output");
    }
    const std::uint64_t numPacked = ins - numBind;
    if (numPacked == 1) {
        for (std::uint32_t i = 0; i < ins; ++i) {
            const bool bound = std::any_of(f.BindPairs.begin(), f.BindPairs.end(),
                                           [i](const TBindPair& b) { return b.InIndex == i; });
            if (!bound) {
                f.PackedStreams.push_back(i);
                break;
            }
        }
        if (f.PackedStreams.empty()) throw Fail{"a folder has no packed input"};
    } else {
        for (std::uint64_t i = 0; i < numPacked; ++i)
            f.PackedStreams.push_back(r.Index(ins, "packed stream's input"));
    }
}

void ReadUnpackInfo(Reader& r, TDatabase& db) {
    r.Expect(kFolder, "coders info");
    // A folder takes at least three bytes (coder count, flags, a one-byte id).
    const std::uint64_t n = r.Count("folders", 3);
    if (r.Byte() != 0) throw Fail{"folders stored apart from the header are not supported"};
    db.Folders.resize(static_cast<std::size_t>(n));
    for (TFolder& f : db.Folders) {
        ReadFolder(r, f);
        std::string error;
        if (!CheckFolderGraph(f, error)) throw Fail{error};
    }
    r.Expect(kCodersUnPackSize, "coders info");
    for (TFolder& f : db.Folders) {
        f.UnpackSizes.resize(f.TotalOutStreams());
        for (std::uint64_t& s : f.UnpackSizes)
            s = r.Number();
    }
    for (int guard = 0;; ++guard) {
        if (guard > kMaxSkippedProperties) throw Fail{"too many properties"};
        const std::uint64_t id = r.Number();
        if (id == kEnd) break;
        if (id == kCRC) {
            const auto crcs = r.Digests(n);
            for (std::size_t i = 0; i < db.Folders.size(); ++i)
                db.Folders[i].UnpackCrc = crcs[i];
        } else {
            r.Skip(r.Number());
        }
    }
}

void ReadSubStreamsInfo(Reader& r, TDatabase& db) {
    for (TFolder& f : db.Folders)
        f.NumUnpackStreams = 1;
    std::uint64_t id = r.Number();
    if (id == kNumUnPackStream) {
        std::uint64_t total = 0;
        for (TFolder& f : db.Folders) {
            const std::uint64_t k = r.Number();
            total += k;
            if (k > r.Limits().MaxEntries || total > r.Limits().MaxEntries)
                throw Fail{"too many files in the folders"};
            f.NumUnpackStreams = static_cast<std::uint32_t>(k);
        }
        id = r.Number();
    }
    std::uint64_t total = 0;
    for (const TFolder& f : db.Folders)
        total += f.NumUnpackStreams;
    // Sizes are stored for all but the last file of a folder (the rest of the folder).
    if (id == kSize) {
        std::uint64_t stored = 0;
        for (const TFolder& f : db.Folders)
            if (f.NumUnpackStreams > 1) stored += f.NumUnpackStreams - 1u;
        if (stored > r.Left()) throw Fail{"the size table exceeds the header"};
    }
    db.UnpackStreamSizes.clear();
    db.UnpackStreamSizes.reserve(static_cast<std::size_t>(total));
    for (const TFolder& f : db.Folders) {
        if (f.NumUnpackStreams == 0) continue;
        std::uint64_t sum = 0;
        for (std::uint32_t j = 1; j < f.NumUnpackStreams; ++j) {
            const std::uint64_t s = id == kSize ? r.Number() : 0;
            if (id != kSize) throw Fail{"the sizes of a folder's files are missing"};
            sum += s;
            if (s > f.UnpackSize() || sum > f.UnpackSize())
                throw Fail{"the files of a folder exceed its size"};
            db.UnpackStreamSizes.push_back(s);
        }
        db.UnpackStreamSizes.push_back(f.UnpackSize() - sum);
    }
    if (id == kSize) id = r.Number();

    // CRCs: a folder of one file with its own CRC gives it; the rest are stored here.
    db.UnpackStreamCrcs.assign(db.UnpackStreamSizes.size(), std::nullopt);
    std::uint64_t needed = 0;
    for (const TFolder& f : db.Folders)
        if (!(f.NumUnpackStreams == 1 && f.UnpackCrc)) needed += f.NumUnpackStreams;
    std::vector<std::optional<std::uint32_t>> stored;
    for (int guard = 0;; ++guard) {
        if (guard > kMaxSkippedProperties) throw Fail{"too many properties"};
        if (id == kEnd) break;
        if (id == kCRC) {
            stored = r.Digests(needed);
        } else {
            r.Skip(r.Number());
        }
        id = r.Number();
    }
    std::size_t s = 0, k = 0;
    for (const TFolder& f : db.Folders) {
        if (f.NumUnpackStreams == 1 && f.UnpackCrc) {
            db.UnpackStreamCrcs[s++] = f.UnpackCrc;
            continue;
        }
        for (std::uint32_t j = 0; j < f.NumUnpackStreams; ++j, ++s, ++k)
            if (k < stored.size()) db.UnpackStreamCrcs[s] = stored[k];
    }
}

void ReadStreamsInfo(Reader& r, TDatabase& db) {
    bool subStreams = false;
    for (;;) {
        const std::uint64_t id = r.Number();
        if (id == kEnd) break;
        if (id == kPackInfo) {
            ReadPackInfo(r, db);
        } else if (id == kUnPackInfo) {
            ReadUnpackInfo(r, db);
        } else if (id == kSubStreamsInfo) {
            ReadSubStreamsInfo(r, db);
            subStreams = true;
        } else {
            throw Fail{"unexpected property in the streams info"};
        }
    }
    if (!subStreams) {
        db.UnpackStreamSizes.clear();
        db.UnpackStreamCrcs.clear();
        for (TFolder& f : db.Folders) {
            f.NumUnpackStreams = 1;
            db.UnpackStreamSizes.push_back(f.UnpackSize());
            db.UnpackStreamCrcs.push_back(f.UnpackCrc);
        }
    }
}

// The UTF-16LE names, each ended by a zero, converted to UTF-8.
void ReadNames(std::span<const std::uint8_t> data, std::vector<TFile>& files) {
    std::size_t at = 0;
    for (TFile& file : files) {
        std::string name;
        for (;;) {
            if (at + 2 > data.size()) throw Fail{"the names are cut short"};
            std::uint32_t u = data[at] | data[at + 1] << 8;
            at += 2;
            if (u == 0) break;
            if (u >= 0xD800 && u < 0xDC00 && at + 2 <= data.size()) {
                const std::uint32_t lo = data[at] | data[at + 1] << 8;
                if (lo >= 0xDC00 && lo < 0xE000) {
                    u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                    at += 2;
                }
            }
            if (u >= 0xD800 && u < 0xE000) u = 0xFFFD; // a lone surrogate
            AppendUtf8(name, u);
        }
        file.Name = std::move(name);
    }
}

template <typename T, typename Get>
void ReadTimes(Reader& r, std::vector<TFile>& files, T TFile::*member, Get get) {
    const std::vector<bool> defined = r.Defined(files.size());
    if (r.Byte() != 0) throw Fail{"file properties stored apart from the header"};
    for (std::size_t i = 0; i < files.size(); ++i)
        if (defined[i]) files[i].*member = get(r);
}

void ReadFilesInfo(Reader& r, TDatabase& db) {
    // A file takes at least the two bytes of its name's terminator.
    const std::uint64_t n = r.Count("files", 2);
    db.Files.assign(static_cast<std::size_t>(n), TFile{});
    std::vector<bool> emptyStream(db.Files.size(), false);
    std::vector<bool> emptyFile, anti;
    std::uint64_t numEmpty = 0;
    for (int guard = 0;; ++guard) {
        if (guard > kMaxSkippedProperties) throw Fail{"too many properties"};
        const std::uint64_t id = r.Number();
        if (id == kEnd) break;
        const std::uint64_t size = r.Number();
        if (size > r.Left()) throw Fail{"a file property exceeds the header"};
        const std::span<const std::uint8_t> data = r.Bytes(size);
        Reader p(data, r.Limits());
        switch (id) {
        case kEmptyStream:
            emptyStream = p.Bits(n);
            numEmpty = std::count(emptyStream.begin(), emptyStream.end(), true);
            emptyFile.assign(static_cast<std::size_t>(numEmpty), false);
            anti.assign(static_cast<std::size_t>(numEmpty), false);
            break;
        case kEmptyFile:
            emptyFile = p.Bits(numEmpty);
            break;
        case kAnti:
            anti = p.Bits(numEmpty);
            break;
        case kName:
            if (p.Byte() != 0) throw Fail{"names stored apart from the header"};
            ReadNames(data.subspan(1), db.Files);
            break;
        case kCTime:
            ReadTimes(p, db.Files, &TFile::CTime, [](Reader& x) { return x.U64(); });
            break;
        case kATime:
            ReadTimes(p, db.Files, &TFile::ATime, [](Reader& x) { return x.U64(); });
            break;
        case kMTime:
            ReadTimes(p, db.Files, &TFile::MTime, [](Reader& x) { return x.U64(); });
            break;
        case kStartPos:
            ReadTimes(p, db.Files, &TFile::StartPos, [](Reader& x) { return x.U64(); });
            break;
        case kWinAttributes:
            ReadTimes(p, db.Files, &TFile::Attrib, [](Reader& x) { return x.U32(); });
            break;
        default:
            break; // kDummy and properties this reader does not use
        }
    }
    std::size_t e = 0;
    for (std::size_t i = 0; i < db.Files.size(); ++i) {
        TFile& f = db.Files[i];
        f.HasStream = !emptyStream[i];
        if (f.HasStream) continue;
        f.IsDir = !(e < emptyFile.size() && emptyFile[e]);
        f.IsAnti = e < anti.size() && anti[e];
        f.Size = 0;
        ++e;
    }
}

} // namespace

bool ParseStartHeader(std::span<const std::uint8_t> bytes, TStartHeader& start,
                      std::string& error) {
    if (bytes.size() < kStartHeaderSize ||
        !std::equal(kSignature.begin(), kSignature.end(), bytes.begin())) {
        error = "no 7z signature";
        return false;
    }
    start.Major = bytes[6];
    start.Minor = bytes[7];
    if (start.Major != 0) {
        error = "unsupported 7z version " + std::to_string(start.Major);
        return false;
    }
    if (Crc32(bytes.data() + 12, 20) != LoadLE32(bytes.data() + 8)) {
        error = "the start header's CRC does not match";
        return false;
    }
    start.NextHeaderOffset = LoadLE64(bytes.data() + 12);
    start.NextHeaderSize = LoadLE64(bytes.data() + 20);
    start.NextHeaderCrc = LoadLE32(bytes.data() + 28);
    return true;
}

bool CheckFolderGraph(const TFolder& f, std::string& error) {
    const std::uint32_t ins = f.TotalInStreams();
    const std::uint32_t outs = f.TotalOutStreams();
    if (f.Coders.empty() || f.Coders.size() > kMaxCoders || ins > kMaxCoderStreams ||
        outs > kMaxCoderStreams) {
        error = "a folder's coder counts are out of range";
        return false;
    }
    if (f.BindPairs.size() + 1 != outs || f.BindPairs.size() + f.PackedStreams.size() != ins) {
        error = "a folder's streams do not add up";
        return false;
    }
    // Which coder each input and output belongs to.
    std::vector<std::uint32_t> inCoder, outCoder;
    for (std::uint32_t c = 0; c < f.Coders.size(); ++c) {
        inCoder.insert(inCoder.end(), f.Coders[c].NumInStreams, c);
        outCoder.insert(outCoder.end(), f.Coders[c].NumOutStreams, c);
    }
    std::vector<int> inUse(ins, 0), outUse(outs, 0);
    for (const TBindPair& b : f.BindPairs) {
        if (b.InIndex >= ins || b.OutIndex >= outs) {
            error = "a folder's binding names a missing stream";
            return false;
        }
        ++inUse[b.InIndex];
        ++outUse[b.OutIndex];
    }
    for (std::uint32_t p : f.PackedStreams) {
        if (p >= ins) {
            error = "a folder's packed stream names a missing input";
            return false;
        }
        ++inUse[p];
    }
    if (std::any_of(inUse.begin(), inUse.end(), [](int u) { return u != 1; }) ||
        std::any_of(outUse.begin(), outUse.end(), [](int u) { return u > 1; })) {
        error = "a folder's inputs are not each fed once";
        return false;
    }
    if (!f.MainOutStream()) {
        error = "a folder has no single result";
        return false;
    }
    // Every coder must be reached from the result by following inputs to the outputs bound
    // to them, and no coder may be reached twice on one path (a loop).
    std::vector<int> state(f.Coders.size(), 0);                 // 0 new, 1 on the path, 2 done
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stack; // coder, next input to visit
    std::vector<std::uint32_t> firstIn(f.Coders.size(), 0);
    for (std::uint32_t c = 0, at = 0; c < f.Coders.size(); at += f.Coders[c].NumInStreams, ++c)
        firstIn[c] = at;
    stack.emplace_back(outCoder[*f.MainOutStream()], 0);
    state[stack.back().first] = 1;
    while (!stack.empty()) {
        auto& [coder, next] = stack.back();
        if (next == f.Coders[coder].NumInStreams) {
            state[coder] = 2;
            stack.pop_back();
            continue;
        }
        const std::uint32_t in = firstIn[coder] + next++;
        for (const TBindPair& b : f.BindPairs) {
            if (b.InIndex != in) continue;
            const std::uint32_t from = outCoder[b.OutIndex];
            if (state[from] == 1) {
                error = "a folder's coders are not joined into one chain (a loop)";
                return false;
            }
            if (state[from] == 0) {
                state[from] = 1;
                stack.emplace_back(from, 0);
            }
            break;
        }
    }
    if (std::any_of(state.begin(), state.end(), [](int s) { return s != 2; })) {
        error = "a folder's coders are not joined into one chain (a loop or a coder left over)";
        return false;
    }
    return true;
}

bool ParseStreamsInfo(std::span<const std::uint8_t> bytes, TDatabase& db, const TLimits& limits,
                      std::string& error) {
    db = TDatabase{};
    try {
        Reader r(bytes, limits);
        ReadStreamsInfo(r, db);
    } catch (const Fail& f) {
        error = f.text;
        return false;
    }
    if (!db.Index()) {
        error = "the header's streams do not agree";
        return false;
    }
    return true;
}

bool ParseHeader(std::span<const std::uint8_t> bytes, TDatabase& db, const TLimits& limits,
                 std::string& error) {
    db = TDatabase{};
    try {
        Reader r(bytes, limits);
        r.Expect(kHeader, "header");
        std::uint64_t id = r.Number();
        if (id == kArchiveProperties) {
            for (int guard = 0;; ++guard) {
                if (guard > kMaxSkippedProperties) throw Fail{"too many properties"};
                if (r.Number() == 0) break;
                r.Skip(r.Number());
            }
            id = r.Number();
        }
        if (id == kAdditionalStreamsInfo) {
            TDatabase extra;
            ReadStreamsInfo(r, extra);
            id = r.Number();
        }
        if (id == kMainStreamsInfo) {
            ReadStreamsInfo(r, db);
            id = r.Number();
        }
        if (id == kFilesInfo) {
            ReadFilesInfo(r, db);
            id = r.Number();
        }
        if (id != kEnd) throw Fail{"unexpected property in the header"};
    } catch (const Fail& f) {
        error = f.text;
        return false;
    }
    std::uint64_t withStream = 0;
    for (const TFile& f : db.Files)
        withStream += f.HasStream ? 1 : 0;
    if (withStream != db.UnpackStreamSizes.size() || !db.Index()) {
        error = "the header's files and streams do not agree";
        return false;
    }
    return true;
}

} // namespace orvex::sevenzip
