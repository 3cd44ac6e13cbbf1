#include "engine/formats/sevenzip/sevenzip_coders.h"

#include <algorithm>
#include <cstring>

#include "engine/codecs/aes/sevenzip_aes.h"
#include "engine/codecs/bcj2/bcj2.h"
#include "engine/codecs/bzip2/bzip2.h"
#include "engine/codecs/inflate/inflate.h"
#include "engine/codecs/lzma/lzma.h"
#include "engine/codecs/ppmd/ppmd7.h"
#include "engine/formats/sevenzip/sevenzip_header.h"

namespace orvex::sevenzip {

using codecs::CodecReader;
using codecs::CodecResult;
using codecs::CodecSource;
using codecs::CodecStatus;

const std::array<std::uint8_t, 32>* TKeyCache::Find(const std::string& password,
                                                    const std::vector<std::uint8_t>& salt,
                                                    unsigned cycles) const {
    const auto it = keys_.find(Key{password, salt, cycles});
    return it == keys_.end() ? nullptr : &it->second;
}

void TKeyCache::Add(const std::string& password, const std::vector<std::uint8_t>& salt,
                    unsigned cycles, const std::array<std::uint8_t, 32>& key) {
    keys_[Key{password, salt, cycles}] = key;
}

namespace {

constexpr std::size_t kPackedBuffer = 1 << 16;

// A reader that has failed before it started.
class FailedReader final : public CodecReader {
public:
    FailedReader(CodecStatus status, const char* message) {
        result_.status = status;
        result_.message = message;
    }
    std::size_t Read(std::uint8_t*, std::size_t) override { return 0; }
    CodecResult Result() const override { return result_; }

private:
    CodecResult result_;
};

// One packed stream: size bytes at pos of the input, read through a buffer of its own (the
// packed streams of one folder are read in turns, each from where it stopped).
class PackedReader final : public CodecReader {
public:
    PackedReader(TStream32& in, std::int64_t pos, std::uint64_t size, const bool* cancel)
        : in_(in), pos_(pos), left_(size), cancel_(cancel) {}

    std::size_t Read(std::uint8_t* buffer, std::size_t size) override {
        std::size_t done = 0;
        while (done < size) {
            if (at_ == buf_.size()) {
                if (left_ == 0 || failed_) break;
                if (cancel_ && *cancel_) {
                    Fail(CodecStatus::kCancelled, "cancelled");
                    break;
                }
                const std::size_t want =
                    static_cast<std::size_t>(std::min<std::uint64_t>(left_, kPackedBuffer));
                buf_.resize(want);
                at_ = 0;
                if (in_.Seek(pos_, 0) != pos_) {
                    buf_.clear();
                    Fail(CodecStatus::kReadError, "the archive cannot be read");
                    break;
                }
                const std::int64_t got = in_.Read(buf_.data(), static_cast<std::int64_t>(want));
                if (got <= 0) {
                    buf_.clear();
                    Fail(got < 0 ? CodecStatus::kReadError : CodecStatus::kUnexpectedEnd,
                         got < 0 ? "the archive cannot be read"
                                 : "a packed stream lies past the end of the archive");
                    break;
                }
                buf_.resize(static_cast<std::size_t>(got));
                pos_ += got;
                left_ -= static_cast<std::uint64_t>(got);
            }
            const std::size_t n = std::min(size - done, buf_.size() - at_);
            std::memcpy(buffer + done, buf_.data() + at_, n);
            at_ += n;
            done += n;
            result_.inputConsumed += n;
            result_.outputProduced += n;
        }
        return done;
    }
    CodecResult Result() const override { return result_; }

private:
    void Fail(CodecStatus status, const char* message) {
        failed_ = true;
        result_.status = status;
        result_.message = message;
    }

    TStream32& in_;
    std::int64_t pos_;
    std::uint64_t left_;
    const bool* cancel_;
    std::vector<std::uint8_t> buf_;
    std::size_t at_ = 0;
    bool failed_ = false;
    CodecResult result_;
};

CodecSource SourceOf(CodecReader* reader) {
    return [reader](std::uint8_t* buffer, std::size_t capacity) -> std::int64_t {
        const std::size_t n = reader->Read(buffer, capacity);
        if (n == 0 && reader->Result().status != CodecStatus::kOk) return -1;
        return static_cast<std::int64_t>(n);
    };
}

class InflateReader final : public CodecReader {
public:
    InflateReader(codecs::DeflateVariant variant, CodecSource source, const bool* cancel) {
        inflater_.Start(variant, std::move(source), cancel);
    }
    std::size_t Read(std::uint8_t* buffer, std::size_t size) override {
        return inflater_.Read(buffer, size);
    }
    CodecResult Result() const override { return inflater_.Result(); }

private:
    codecs::Inflater inflater_;
};

class BZip2PullReader final : public CodecReader {
public:
    BZip2PullReader(CodecSource source, const bool* cancel) {
        reader_.Start(std::move(source), cancel);
    }
    std::size_t Read(std::uint8_t* buffer, std::size_t size) override {
        return reader_.Read(buffer, size);
    }
    CodecResult Result() const override { return reader_.Result(); }

private:
    codecs::BZip2Reader reader_;
};

// One coder's output: the coder reading from its inputs (other coders' outputs or packed
// streams), which it owns. The output is cut to the size the folder gives it (AES pads to
// whole blocks) and must reach that size: a stream that ends early is damage.
class CoderNode final : public CodecReader {
public:
    CoderNode(std::vector<std::unique_ptr<CodecReader>> inputs, std::uint64_t size)
        : inputs_(std::move(inputs)), size_(size) {}

    // The decoder over this node's inputs; none for Copy (the first input is the output).
    void SetDecoder(std::unique_ptr<CodecReader> decoder) { decoder_ = std::move(decoder); }
    CodecReader* Input(std::size_t i) { return inputs_[i].get(); }

    std::size_t Read(std::uint8_t* buffer, std::size_t size) override {
        if (ended_) return 0;
        CodecReader& from = decoder_ ? *decoder_ : *inputs_[0];
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - produced_));
        std::size_t got = want ? from.Read(buffer, want) : 0;
        produced_ += got;
        if (got < size) {
            ended_ = true;
            if (produced_ < size_ && from.Result().status == CodecStatus::kOk) shortEnd_ = true;
        }
        return got;
    }

    CodecResult Result() const override {
        for (const auto& in : inputs_) {
            const CodecResult r = in->Result();
            if (r.status != CodecStatus::kOk) return r;
        }
        CodecResult r = decoder_ ? decoder_->Result() : inputs_[0]->Result();
        r.outputProduced = produced_;
        if (r.status == CodecStatus::kOk && shortEnd_) {
            r.status = CodecStatus::kDataError;
            r.message = "the data ends before its stated size";
        }
        return r;
    }

private:
    std::vector<std::unique_ptr<CodecReader>> inputs_;
    std::unique_ptr<CodecReader> decoder_;
    std::uint64_t size_;
    std::uint64_t produced_ = 0;
    bool ended_ = false;
    bool shortEnd_ = false;
};

std::optional<codecs::LzmaFilter> LzmaFilterOf(std::uint64_t id) {
    switch (id) {
    case kLzma:
        return codecs::LzmaFilter::kLzma;
    case kLzma2:
        return codecs::LzmaFilter::kLzma2;
    case kBcjX86:
    case kBcjX86Long:
        return codecs::LzmaFilter::kBcjX86;
    case kPpc:
    case kPpcLong:
        return codecs::LzmaFilter::kBcjPowerPc;
    case kIa64:
    case kIa64Long:
        return codecs::LzmaFilter::kBcjIa64;
    case kArm:
    case kArmLong:
        return codecs::LzmaFilter::kBcjArm;
    case kArmThumb:
    case kArmThumbLong:
        return codecs::LzmaFilter::kBcjArmThumb;
    case kSparc:
    case kSparcLong:
        return codecs::LzmaFilter::kBcjSparc;
    case kArm64:
        return codecs::LzmaFilter::kBcjArm64;
    case kDelta:
        return codecs::LzmaFilter::kDelta;
    default:
        return std::nullopt;
    }
}

class Builder {
public:
    Builder(const TFolderSource& source, const std::string& password, TKeyCache& keys,
            std::uint64_t memoryLimit, const bool* cancel)
        : src_(source), folder_(source.Db->Folders[source.Folder]), password_(password),
          keys_(keys), memoryLimit_(memoryLimit), cancel_(cancel) {
        for (std::uint32_t c = 0, in = 0, out = 0; c < folder_.Coders.size(); ++c) {
            firstIn_.push_back(in);
            firstOut_.push_back(out);
            in += folder_.Coders[c].NumInStreams;
            out += folder_.Coders[c].NumOutStreams;
            outCoder_.insert(outCoder_.end(), folder_.Coders[c].NumOutStreams, c);
        }
    }

    std::unique_ptr<CodecReader> Output(std::uint32_t out) {
        const std::uint32_t c = outCoder_[out];
        const TCoder& coder = folder_.Coders[c];
        std::vector<std::unique_ptr<CodecReader>> inputs;
        for (std::uint32_t i = 0; i < coder.NumInStreams; ++i)
            inputs.push_back(Input(firstIn_[c] + i));
        auto node = std::make_unique<CoderNode>(std::move(inputs), folder_.UnpackSizes[out]);
        const std::uint64_t size = folder_.UnpackSizes[out];
        if (coder.MethodId == kCopy) return node;
        if (coder.NumOutStreams != 1 || (coder.MethodId != kBcj2 && coder.NumInStreams != 1))
            return Failed(CodecStatus::kUnsupported,
                          "a coder has streams this build does not read");
        node->SetDecoder(Decoder(coder, *node, size));
        return node;
    }

private:
    std::unique_ptr<CodecReader> Failed(CodecStatus status, const char* message) {
        return std::make_unique<FailedReader>(status, message);
    }

    std::unique_ptr<CodecReader> Input(std::uint32_t in) {
        for (const TBindPair& b : folder_.BindPairs)
            if (b.InIndex == in) return Output(b.OutIndex);
        const TDatabase& db = *src_.Db;
        for (std::size_t p = 0; p < folder_.PackedStreams.size(); ++p) {
            if (folder_.PackedStreams[p] != in) continue;
            const std::uint32_t ps =
                db.FolderFirstPackStream[src_.Folder] + static_cast<std::uint32_t>(p);
            const std::int64_t pos =
                src_.Start +
                static_cast<std::int64_t>(kStartHeaderSize + db.PackPos + db.PackStreamOffsets[ps]);
            return std::make_unique<PackedReader>(*src_.In, pos, db.PackSizes[ps], cancel_);
        }
        return Failed(CodecStatus::kDataError, "a coder's input is not fed");
    }

    std::unique_ptr<CodecReader> Decoder(const TCoder& coder, CoderNode& node, std::uint64_t size) {
        switch (coder.MethodId) {
        case kDeflate:
        case kDeflate64:
            return std::make_unique<InflateReader>(coder.MethodId == kDeflate
                                                       ? codecs::DeflateVariant::kDeflate
                                                       : codecs::DeflateVariant::kDeflate64,
                                                   SourceOf(node.Input(0)), cancel_);
        case kBZip2:
            return std::make_unique<BZip2PullReader>(SourceOf(node.Input(0)), cancel_);
        case kBcj2: {
            if (coder.NumInStreams != 4)
                return Failed(CodecStatus::kDataError, "the BCJ2 coder needs four inputs");
            auto d = std::make_unique<codecs::Bcj2Decoder>();
            d->Start(SourceOf(node.Input(0)), SourceOf(node.Input(1)), SourceOf(node.Input(2)),
                     SourceOf(node.Input(3)), size, cancel_);
            return d;
        }
        case kPpmd: {
            if (coder.Props.size() != 5)
                return Failed(CodecStatus::kDataError, "bad PPMd properties");
            codecs::Ppmd7Props props;
            props.order = coder.Props[0];
            props.memorySize = static_cast<std::uint32_t>(coder.Props[1]) |
                               static_cast<std::uint32_t>(coder.Props[2]) << 8 |
                               static_cast<std::uint32_t>(coder.Props[3]) << 16 |
                               static_cast<std::uint32_t>(coder.Props[4]) << 24;
            auto d = std::make_unique<codecs::Ppmd7Decoder>();
            d->Start(props, SourceOf(node.Input(0)), size, memoryLimit_, cancel_);
            return d;
        }
        case kAes:
            return Aes(coder, node);
        default:
            break;
        }
        if (const auto filter = LzmaFilterOf(coder.MethodId)) {
            auto d = std::make_unique<codecs::LzmaRawDecoder>();
            d->Start(*filter, coder.Props, SourceOf(node.Input(0)), size, memoryLimit_, cancel_);
            return d;
        }
        return Failed(CodecStatus::kUnsupported, "a coder this build does not have");
    }

    std::unique_ptr<CodecReader> Aes(const TCoder& coder, CoderNode& node) {
        const std::optional<codecs::SevenZipAesProps> props =
            codecs::ParseSevenZipAesProps(coder.Props);
        if (!props) return Failed(CodecStatus::kDataError, "bad AES properties");
        const std::array<std::uint8_t, 32>* key =
            keys_.Find(password_, props->salt, props->cyclesPower);
        if (!key) {
            const auto derived = codecs::DeriveSevenZipKey(*props, password_, cancel_);
            if (!derived) {
                if (cancel_ && *cancel_) return Failed(CodecStatus::kCancelled, "cancelled");
                return Failed(CodecStatus::kUnsupported, "the key stretching is too costly");
            }
            keys_.Add(password_, props->salt, props->cyclesPower, *derived);
            key = keys_.Find(password_, props->salt, props->cyclesPower);
        }
        auto d = std::make_unique<codecs::SevenZipAesDecoder>();
        d->Start(*key, props->iv, SourceOf(node.Input(0)), cancel_);
        return d;
    }

    const TFolderSource& src_;
    const TFolder& folder_;
    const std::string& password_;
    TKeyCache& keys_;
    std::uint64_t memoryLimit_;
    const bool* cancel_;
    std::vector<std::uint32_t> firstIn_, firstOut_, outCoder_;
};

} // namespace

std::unique_ptr<CodecReader> BuildFolderReader(const TFolderSource& source,
                                               const std::string& password, TKeyCache& keys,
                                               std::uint64_t memoryLimit, const bool* cancel) {
    const TDatabase& db = *source.Db;
    if (!source.In || source.Folder >= db.Folders.size() ||
        source.Folder >= db.FolderFirstPackStream.size())
        return std::make_unique<FailedReader>(CodecStatus::kDataError, "no such folder");
    const TFolder& folder = db.Folders[source.Folder];
    std::string error;
    if (!CheckFolderGraph(folder, error) || folder.UnpackSizes.size() != folder.TotalOutStreams())
        return std::make_unique<FailedReader>(CodecStatus::kDataError, "a broken coder graph");
    if (db.FolderFirstPackStream[source.Folder] + folder.PackedStreams.size() > db.PackSizes.size())
        return std::make_unique<FailedReader>(CodecStatus::kDataError,
                                              "a folder's packed streams are missing");
    Builder builder(source, password, keys, memoryLimit, cancel);
    return builder.Output(*folder.MainOutStream());
}

} // namespace orvex::sevenzip
