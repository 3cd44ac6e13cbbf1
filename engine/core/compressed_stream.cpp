/*
 * Decodes gzip, bzip2 and Unix compress data and encodes gzip and bzip2, all as engine streams.
 * TByteFeed buffers the compressed source: the gzip path reads header and trailer bytes from it
 * one at a time, and hands back the input the inflater pulled past a member's end. The bzip2 and
 * LZW readers pull through the same feed. TDecoder::Read picks the path by codec. For gzip it
 * loops StartMember, inflate, EndMember until done_ is set. The encoders write through
 * TSinkToStream, which latches the first short write, and only Finish() writes the end of the
 * stream.
 */
#include "engine/core/compressed_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/codecs/bzip2/bzip2.h"
#include "engine/codecs/deflate/deflate.h"
#include "engine/codecs/inflate/inflate.h"
#include "engine/codecs/lzw/lzw.h"
#include "engine/core/crc.h"
#include "engine/core/stream_util.h"

namespace orvex {

using codecs::CodecStatus;

namespace {

// Size of each block Byte() reads from the source, and of the gzip encoder's output buffer.
constexpr std::size_t kFeedSize = 64 * 1024;
constexpr std::size_t kMaxHeaderText = 64 * 1024; // FNAME / FCOMMENT bytes kept

constexpr std::uint8_t kFlagHeaderCrc = 0x02;
constexpr std::uint8_t kFlagExtra = 0x04;
constexpr std::uint8_t kFlagName = 0x08;
constexpr std::uint8_t kFlagComment = 0x10;
// Bit 5 is rejected as unsupported (password), while bits 6 and 7 (kFlagReserved) count as a data
// error.
constexpr std::uint8_t kFlagEncrypted = 0x20;
constexpr std::uint8_t kFlagReserved = 0xC0;

// The compressed bytes as the decoders take them: read from the source in blocks, with room to
// give back what a decoder took past the end of its data (the next gzip member starts there).
class TByteFeed {
public:
    // cancel may be null; when given, it is checked before each read from the source.
    TByteFeed(TStream32& source, const bool* cancel) : source_(source), cancel_(cancel) {}

    // Up to capacity bytes: what is buffered first, then straight from the source. 0 at the
    // end, -1 on a read error.
    std::int64_t Pull(std::uint8_t* buffer, std::size_t capacity) {
        // Buffered bytes are served alone, even when capacity is larger, so callers must accept
        // short counts.
        if (pos_ < buf_.size()) {
            const std::size_t n = std::min(capacity, buf_.size() - pos_);
            std::memcpy(buffer, buf_.data() + pos_, n);
            pos_ += n;
            return static_cast<std::int64_t>(n);
        }
        // After one zero-length read the source is not asked again.
        if (ended_) return 0;
        if (cancel_ && *cancel_) return -1;
        const std::int64_t got = source_.Read(buffer, static_cast<std::int64_t>(capacity));
        // A source that claims more bytes than were asked for is treated as a read error.
        if (got < 0 || static_cast<std::uint64_t>(got) > capacity) {
            readError_ = true;
            return -1;
        }
        if (got == 0) ended_ = true;
        // Counts every byte taken from the source, including those handed straight to a decoder.
        taken_ += static_cast<std::uint64_t>(got);
        return got;
    }

    // The next byte, -1 at the end of the input or on a read error (ReadError() tells).
    int Byte() {
        if (pos_ == buf_.size()) {
            // Refills only when the buffer is used up; the new block replaces the old one.
            std::vector<std::uint8_t> block(kFeedSize);
            const std::int64_t got = Pull(block.data(), block.size());
            // The end of input and a read error both give -1 here; ReadError() tells them apart.
            if (got <= 0) return -1;
            block.resize(static_cast<std::size_t>(got));
            buf_ = std::move(block);
            pos_ = 0;
        }
        return buf_[pos_++];
    }

    // Puts bytes taken with Pull back in front of what is left.
    void Unread(std::span<const std::uint8_t> bytes) {
        if (bytes.empty()) return;
        std::vector<std::uint8_t> rest(bytes.begin(), bytes.end());
        rest.insert(rest.end(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_), buf_.end());
        buf_ = std::move(rest);
        pos_ = 0;
    }

    bool ReadError() const { return readError_; }
    std::int64_t Position() const {
        // Bytes still buffered, including unread ones, count as not yet taken. Example: the
        // inflater pulled 65536 bytes directly, then 20 were unread, so the position is 65516.
        return static_cast<std::int64_t>(taken_ - (buf_.size() - pos_));
    }

private:
    TStream32& source_;
    const bool* cancel_;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0;
    std::uint64_t taken_ = 0;
    bool ended_ = false;
    bool readError_ = false;
};

// One object serves all three codecs; only the decoder for codec_ is ever started or read.
class TDecoder final : public TDecompressingStream {
public:
    TDecoder(TStreamCodec codec, TStream32& source, const bool* cancel)
        : codec_(codec), feed_(source, cancel), cancel_(cancel) {
        // The bzip2 and LZW readers start at once and pull from the feed. The gzip inflater is
        // started per member in StartMember instead.
        auto pull = [this](std::uint8_t* b, std::size_t n) { return feed_.Pull(b, n); };
        if (codec_ == TStreamCodec::kBzip2) bzip2_.Start(pull, cancel_);
        if (codec_ == TStreamCodec::kCompress) lzw_.Start(pull, cancel_);
    }

    std::int64_t Read(void* buffer, std::int64_t count) override {
        // A non-positive count returns 0 and changes nothing.
        if (count <= 0) return 0;
        auto* out = static_cast<std::uint8_t*>(buffer);
        const auto want = static_cast<std::size_t>(count);
        std::size_t done = 0;
        switch (codec_) {
        case TStreamCodec::kGzip:
            done = ReadGzip(out, want);
            break;
        case TStreamCodec::kBzip2:
            done = bzip2_.Read(out, want);
            // A short read means that decoder ended or failed, and its result becomes Status() and
            // Message().
            if (done < want) TakeResult(bzip2_.Result());
            break;
        case TStreamCodec::kCompress:
            done = lzw_.Read(out, want);
            if (done < want) TakeResult(lzw_.Result());
            break;
        }
        // position_ counts decoded bytes. Seek uses it, and OnProgress gets it after every Read.
        position_ += static_cast<std::int64_t>(done);
        if (OnProgress) OnProgress(position_);
        return static_cast<std::int64_t>(done);
    }

    std::int64_t Seek(std::int64_t offset, int origin) override {
        // Forward-only: the decoded position is handed to the shared helper, which reads forward
        // to reach the target.
        return SeekForwardByReading(*this, position_, offset, origin);
    }

    CodecStatus Status() const override { return status_; }
    const char* Message() const override { return message_; }
    const TGzipHeaderInfo& GzipHeader() const override { return header_; }
    std::int64_t InputPosition() const override { return feed_.Position(); }

private:
    // The first failure wins; once done_ is set, later calls keep the earlier status and message.
    void Fail(CodecStatus status, const char* message) {
        if (done_) return;
        done_ = true;
        status_ = status;
        message_ = message;
    }
    // Unlike Fail, this overwrites unconditionally, so a codec's proper end (kOk) is recorded too.
    void TakeResult(const codecs::CodecResult& r) {
        done_ = true;
        status_ = r.status;
        message_ = r.message;
    }
    // The status of an input that ended or failed where more was needed.
    void FailInput() {
        // Cancellation is tested first because Pull returns -1 on cancel without setting
        // ReadError(). Otherwise a cancel would show as a cut-short input.
        if (cancel_ && *cancel_)
            Fail(CodecStatus::kCancelled, "cancelled");
        else if (feed_.ReadError())
            Fail(CodecStatus::kReadError, "read error");
        else
            Fail(CodecStatus::kUnexpectedEnd, "data cut short");
    }

    // One header byte, added to the header CRC; false (with the status set) at the end.
    bool HeaderByte(std::uint8_t& b, TCrc32& crc) {
        const int c = feed_.Byte();
        if (c < 0) {
            FailInput();
            return false;
        }
        b = static_cast<std::uint8_t>(c);
        crc.Update(&b, 1);
        return true;
    }

    // A zero-terminated header field; the first kMaxHeaderText bytes are kept in text.
    bool HeaderText(std::string* text, TCrc32& crc) {
        // Bytes past kMaxHeaderText are still read and added to the header CRC, only not stored.
        for (;;) {
            std::uint8_t b;
            if (!HeaderByte(b, crc)) return false;
            if (b == 0) return true;
            if (text && text->size() < kMaxHeaderText) text->push_back(static_cast<char>(b));
        }
    }

    // Reads a member header (RFC 1952) whose two signature bytes were already read.
    bool ReadMemberHeader(std::uint8_t id1, std::uint8_t id2) {
        // The optional header CRC covers every byte from ID1 on, so the two signature bytes
        // already read go in first.
        TCrc32 crc;
        crc.Update(&id1, 1);
        crc.Update(&id2, 1);
        // Fixed part after the signature: CM, FLG, MTIME (4 bytes, little-endian), XFL, OS.
        std::uint8_t h[8];
        for (std::uint8_t& b : h)
            if (!HeaderByte(b, crc)) return false;
        const std::uint8_t method = h[0];
        const std::uint8_t flags = h[1];
        if (method != 8) {
            Fail(CodecStatus::kUnsupported, "Unsupported compression method");
            return false;
        }
        if (flags & kFlagEncrypted) {
            Fail(CodecStatus::kUnsupported, "Password protected");
            return false;
        }
        if (flags & kFlagReserved) {
            Fail(CodecStatus::kDataError, "reserved gzip header flags are set");
            return false;
        }
        TGzipHeaderInfo info;
        info.Method = method;
        info.Flags = flags;
        info.MTime = static_cast<std::uint32_t>(h[2]) | static_cast<std::uint32_t>(h[3]) << 8 |
                     static_cast<std::uint32_t>(h[4]) << 16 |
                     static_cast<std::uint32_t>(h[5]) << 24;
        info.ExtraFlags = h[6];
        info.OS = h[7];
        if (flags & kFlagExtra) {
            std::uint8_t len[2];
            if (!HeaderByte(len[0], crc) || !HeaderByte(len[1], crc)) return false;
            // XLEN is little-endian. Example: bytes 0x05 0x01 give 261 extra bytes, which are
            // skipped but still fed to the CRC.
            for (unsigned n = len[0] | len[1] << 8; n > 0; --n) {
                std::uint8_t b;
                if (!HeaderByte(b, crc)) return false;
            }
        }
        if ((flags & kFlagName) && !HeaderText(&info.Name, crc)) return false;
        if ((flags & kFlagComment) && !HeaderText(&info.Comment, crc)) return false;
        if (flags & kFlagHeaderCrc) {
            // The stored header CRC is the low 16 bits of the CRC-32 of all header bytes before
            // it.
            const std::uint16_t expect = static_cast<std::uint16_t>(crc.Value() & 0xFFFF);
            // The two stored CRC bytes are not part of what they check, so they go into a
            // throwaway CRC.
            TCrc32 ignored;
            std::uint8_t c[2];
            if (!HeaderByte(c[0], ignored) || !HeaderByte(c[1], ignored)) return false;
            if ((c[0] | c[1] << 8) != expect) {
                Fail(CodecStatus::kDataError, "gzip header CRC error");
                return false;
            }
        }
        // Only the first member's header is kept for GzipHeader(); later members are checked and
        // discarded.
        if (members_ == 0) header_ = std::move(info);
        return true;
    }

    // Starts the next member, or ends the data after the last one. False when done.
    bool StartMember() {
        // Before the first member no zero skipping happens, so input starting with 0x00 is
        // reported as not a gzip file.
        int id1 = feed_.Byte();
        if (members_ > 0) {
            // After the last member only zero padding may follow.
            while (id1 == 0)
                id1 = feed_.Byte();
            if (id1 < 0) {
                if (feed_.ReadError())
                    FailInput();
                else
                    done_ = true; // the proper end
                return false;
            }
        }
        // The second byte is read only when the first exists, so an empty input fails as cut
        // short.
        const int id2 = id1 < 0 ? -1 : feed_.Byte();
        if (id1 < 0 || id2 < 0) {
            FailInput();
            return false;
        }
        // 0x1F 0x9E is accepted exactly like 0x1F 0x8B.
        if (id1 != 0x1F || (id2 != 0x8B && id2 != 0x9E)) {
            Fail(CodecStatus::kDataError,
                 members_ == 0 ? "not a gzip file" : "data after the end of the gzip data");
            return false;
        }
        if (!ReadMemberHeader(static_cast<std::uint8_t>(id1), static_cast<std::uint8_t>(id2)))
            return false;
        // A fresh inflater per member pulls from the feed in blocks, so it may take bytes past its
        // deflate end; EndMember returns them to the feed.
        inflater_.Start(
            codecs::DeflateVariant::kDeflate,
            [this](std::uint8_t* b, std::size_t n) { return feed_.Pull(b, n); }, cancel_);
        // Each trailer covers only its own member, so the CRC and length restart here.
        crc_.Reset();
        memberSize_ = 0;
        inMember_ = true;
        return true;
    }

    // Checks the member's trailer once its deflate data has ended.
    bool EndMember() {
        // Cleared first, so that after a good trailer the next ReadGzip iteration starts a new
        // member.
        inMember_ = false;
        const codecs::InflateResult r = inflater_.Result();
        // A failure inside the deflate data becomes the decoder's status as the inflater reported
        // it.
        if (r.status != CodecStatus::kOk) {
            TakeResult(r);
            return false;
        }
        // The trailer, and any next member, begin with the bytes the inflater pulled but did not
        // use.
        feed_.Unread(inflater_.UnusedInput());
        std::uint8_t t[8];
        for (std::uint8_t& b : t) {
            const int c = feed_.Byte();
            if (c < 0) {
                FailInput();
                return false;
            }
            b = static_cast<std::uint8_t>(c);
        }
        auto le32 = [](const std::uint8_t* p) {
            return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                   static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        };
        // The trailer is the CRC-32 of the member's output, then its length, both little-endian.
        if (le32(t) != crc_.Value()) {
            Fail(CodecStatus::kDataError, "CRC error in the gzip data");
            return false;
        }
        // Both sides wrap modulo 2^32. Example: a member of 5 GiB (5 * 2^30 bytes) stores, and is
        // compared as, 2^30.
        if (le32(t + 4) != memberSize_) {
            Fail(CodecStatus::kDataError, "the gzip data has the wrong length");
            return false;
        }
        ++members_;
        return true;
    }

    // Fills out across member boundaries, so one call may end one member's data and continue into
    // the next.
    std::size_t ReadGzip(std::uint8_t* out, std::size_t want) {
        std::size_t done = 0;
        while (done < want && !done_) {
            if (!inMember_) {
                if (!StartMember()) break;
                // Loops back so that done_, set by the proper end or a failure, is tested before
                // inflating.
                continue;
            }
            // The CRC and length are updated with exactly the n bytes produced, before the trailer
            // is checked.
            const std::size_t n = inflater_.Read(out + done, want - done);
            crc_.Update(out + done, n);
            memberSize_ += static_cast<std::uint32_t>(n);
            done += n;
            // A short inflater read is taken as the end of the member's data. A read that fills
            // want exactly leaves the trailer check for a later call, where the inflater then
            // returns 0.
            if (done < want && !EndMember()) break;
        }
        return done;
    }

    TStreamCodec codec_;
    TByteFeed feed_;
    const bool* cancel_;
    codecs::Inflater inflater_;
    codecs::BZip2Reader bzip2_;
    codecs::LzwDecoder lzw_;
    TGzipHeaderInfo header_;
    TCrc32 crc_;
    std::uint32_t memberSize_ = 0; // modulo 2^32, as the trailer stores it
    std::uint64_t members_ = 0;    // members decoded and checked
    bool inMember_ = false;
    // Set by Fail, TakeResult or the proper end after the last member; the gzip loop stops once it
    // is set.
    bool done_ = false;
    std::int64_t position_ = 0;
    CodecStatus status_ = CodecStatus::kOk;
    const char* message_ = "";
};

// Writes what the encoders give to dest, remembering whether it refused anything.
class TSinkToStream {
public:
    explicit TSinkToStream(TStream32& dest) : dest_(dest) {}
    // After one short write, failed_ latches and later calls write nothing; written_ counts only
    // complete writes.
    bool Put(const std::uint8_t* data, std::size_t size) {
        if (failed_) return false;
        if (dest_.Write(data, static_cast<std::int64_t>(size)) != static_cast<std::int64_t>(size))
            failed_ = true;
        else
            written_ += static_cast<std::int64_t>(size);
        return !failed_;
    }
    bool Failed() const { return failed_; }
    std::int64_t Written() const { return written_; }

private:
    TStream32& dest_;
    std::int64_t written_ = 0;
    bool failed_ = false;
};

class TGzipEncoder final : public TCompressingStream {
public:
    TGzipEncoder(TStream32& dest) : sink_(dest), out_(kFeedSize) {}

    bool Init(int level, const TGzipHeaderInfo& header) {
        // The gzip header and trailer are produced by this class around the deflater's output.
        if (deflater_.Init(level, codecs::kDeflateMethod, -15) != codecs::DeflateStatus::kOk)
            return false;
        // Only FNAME and FCOMMENT can be set; no extra field or header CRC is ever written.
        std::uint8_t flags = 0;
        if (!header.Name.empty()) flags |= kFlagName;
        if (!header.Comment.empty()) flags |= kFlagComment;
        const std::uint32_t t = header.MTime;
        // XFL follows RFC 1952: 2 for the slowest level (9), 4 for the fastest (1), and 0 for all
        // other levels.
        const std::uint8_t xfl = level == 9 ? 2 : level == 1 ? 4 : 0;
        // The ten fixed bytes: ID1, ID2, CM (8), FLG, MTIME little-endian, XFL, OS.
        std::vector<std::uint8_t> h = {0x1F,
                                       0x8B,
                                       8,
                                       flags,
                                       static_cast<std::uint8_t>(t),
                                       static_cast<std::uint8_t>(t >> 8),
                                       static_cast<std::uint8_t>(t >> 16),
                                       static_cast<std::uint8_t>(t >> 24),
                                       xfl,
                                       header.OS};
        // The stored texts end at their first NUL, as the field does.
        auto addText = [&h](const std::string& s) {
            for (char c : s) {
                if (c == '\0') break;
                h.push_back(static_cast<std::uint8_t>(c));
            }
            h.push_back(0);
        };
        if (flags & kFlagName) addText(header.Name);
        if (flags & kFlagComment) addText(header.Comment);
        // A failed header write latches in the sink, so later Write calls return 0 and Finish
        // returns false.
        sink_.Put(h.data(), h.size());
        return true;
    }

    std::int64_t Write(const void* buffer, std::int64_t count) override {
        if (count <= 0 || finished_) return 0;
        const auto* in = static_cast<const std::uint8_t*>(buffer);
        deflater_.SetInput(in, static_cast<std::size_t>(count));
        // Each Pump drains at most one output buffer, so the loop runs until the deflater has
        // taken all the input.
        while (deflater_.AvailIn() > 0) {
            // On failure the input is not counted in the CRC, the size or taken_.
            if (!Pump(codecs::DeflateFlush::kNone)) return 0;
        }
        // The trailer describes the uncompressed input, so the CRC and size are taken over buffer,
        // not over the output.
        crc_.Update(in, static_cast<std::size_t>(count));
        size_ += static_cast<std::uint32_t>(count);
        // taken_ is the uncompressed position that the position-only Seek accepts.
        taken_ += count;
        return count;
    }

    std::int64_t Seek(std::int64_t offset, int origin) override {
        return TCompressingStream::Seek(offset, origin);
    }

    bool Finish() override {
        // A repeated Finish writes nothing more and only reports whether dest ever refused a
        // write.
        if (finished_) return !sink_.Failed();
        finished_ = true;
        deflater_.SetInput(nullptr, 0);
        // kFinish may need several output buffers, so the loop runs until the deflater reports the
        // stream end.
        for (;;) {
            deflater_.SetOutput(out_.data(), out_.size());
            const codecs::DeflateStatus st = deflater_.Deflate(codecs::DeflateFlush::kFinish);
            const std::size_t n = out_.size() - deflater_.AvailOut();
            if (n > 0 && !sink_.Put(out_.data(), n)) return false;
            if (st == codecs::DeflateStatus::kStreamEnd) break;
            if (st != codecs::DeflateStatus::kOk) return false;
        }
        const std::uint32_t crc = crc_.Value();
        // The trailer: CRC-32, then the length modulo 2^32, both little-endian.
        const std::uint8_t t[8] = {
            static_cast<std::uint8_t>(crc),         static_cast<std::uint8_t>(crc >> 8),
            static_cast<std::uint8_t>(crc >> 16),   static_cast<std::uint8_t>(crc >> 24),
            static_cast<std::uint8_t>(size_),       static_cast<std::uint8_t>(size_ >> 8),
            static_cast<std::uint8_t>(size_ >> 16), static_cast<std::uint8_t>(size_ >> 24)};
        return sink_.Put(t, sizeof t);
    }

    std::int64_t OutputPosition() const override { return sink_.Written(); }

private:
    bool Pump(codecs::DeflateFlush flush) {
        deflater_.SetOutput(out_.data(), out_.size());
        const codecs::DeflateStatus st = deflater_.Deflate(flush);
        if (st != codecs::DeflateStatus::kOk) return false;
        // The output size is the part of out_ the deflater filled, that is its size minus what is
        // still free.
        const std::size_t n = out_.size() - deflater_.AvailOut();
        return n == 0 || sink_.Put(out_.data(), n);
    }

    TSinkToStream sink_;
    codecs::Deflater deflater_;
    std::vector<std::uint8_t> out_;
    TCrc32 crc_;
    std::uint32_t size_ = 0;
    bool finished_ = false;
};

class TBzip2Encoder final : public TCompressingStream {
public:
    TBzip2Encoder(TStream32& dest) : sink_(dest) {}

    // The encoder's output goes straight to the sink; Put's result tells the encoder whether dest
    // took it.
    bool Init(int level) {
        return encoder_.Start(
            level, [this](const std::uint8_t* d, std::size_t n) { return sink_.Put(d, n); });
    }

    std::int64_t Write(const void* buffer, std::int64_t count) override {
        if (count <= 0 || finished_) return 0;
        if (!encoder_.Write(static_cast<const std::uint8_t*>(buffer),
                            static_cast<std::size_t>(count)))
            return 0;
        taken_ += count;
        return count;
    }

    std::int64_t Seek(std::int64_t offset, int origin) override {
        return TCompressingStream::Seek(offset, origin);
    }

    bool Finish() override {
        // Later calls return the first call's outcome without touching the encoder again.
        if (finished_) return finishedOk_;
        finished_ = true;
        finishedOk_ = encoder_.Finish() && !sink_.Failed();
        return finishedOk_;
    }

    std::int64_t OutputPosition() const override { return sink_.Written(); }

private:
    TSinkToStream sink_;
    codecs::BZip2Encoder encoder_;
    bool finished_ = false;
    bool finishedOk_ = false;
};

} // namespace

// gzip and compress need 2 bytes, bzip2 needs 10. Example: "BZh9" followed by the block magic is
// bzip2, while "BZh0" is not.
bool DetectStreamCodec(const std::uint8_t* data, std::size_t size, TStreamCodec& codec) {
    if (size >= 2 && data[0] == 0x1F && (data[1] == 0x8B || data[1] == 0x9E)) {
        codec = TStreamCodec::kGzip;
        return true;
    }
    if (size >= 2 && data[0] == 0x1F && data[1] == 0x9D) {
        codec = TStreamCodec::kCompress;
        return true;
    }
    // "BZh", the block size digit, then the magic of a block (pi) or of the end (sqrt(pi)).
    static const std::uint8_t kBlock[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
    static const std::uint8_t kEnd[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
    if (size >= 10 && data[0] == 'B' && data[1] == 'Z' && data[2] == 'h' && data[3] >= '1' &&
        data[3] <= '9' &&
        (std::memcmp(data + 4, kBlock, 6) == 0 || std::memcmp(data + 4, kEnd, 6) == 0)) {
        codec = TStreamCodec::kBzip2;
        return true;
    }
    return false;
}

std::unique_ptr<TDecompressingStream>
TDecompressingStream::Open(TStreamCodec codec, TStream32& source, const bool* cancel) {
    // Always succeeds: header errors only show in Status() after the first Read.
    return std::make_unique<TDecoder>(codec, source, cancel);
}

std::unique_ptr<TCompressingStream> TCompressingStream::Create(TStreamCodec codec, TStream32& dest,
                                                               int level,
                                                               const TGzipHeaderInfo& header) {
    if (codec == TStreamCodec::kGzip) {
        // gzip takes levels 0 to 9, bzip2 takes 1 to 9, and any other codec gives null.
        if (level < 0 || level > 9) return nullptr;
        auto s = std::make_unique<TGzipEncoder>(dest);
        if (!s->Init(level, header)) return nullptr;
        return s;
    }
    if (codec == TStreamCodec::kBzip2) {
        if (level < 1 || level > 9) return nullptr;
        auto s = std::make_unique<TBzip2Encoder>(dest);
        if (!s->Init(level)) return nullptr;
        return s;
    }
    return nullptr;
}

std::int64_t TCompressingStream::Seek(std::int64_t offset, int origin) {
    // Only reports the position. Example: with taken_ 100, Seek(0, 1) and Seek(100, 0) return 100,
    // while Seek(50, 0) returns -1.
    if ((origin == 1 && offset == 0) || (origin == 0 && offset == taken_)) return taken_;
    return -1;
}

} // namespace orvex
