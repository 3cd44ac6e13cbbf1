#include "engine/codecs/rar/rar_lz.h"

#include <cstdlib>
#include <new>

namespace orvex::codecs::rar {

void BitInput::Refill() {
    const std::size_t keep = filled_ - addr_;
    std::memmove(buf_.data(), buf_.data() + addr_, keep);
    base_ += addr_;
    addr_ = 0;
    filled_ = keep;
    while (filled_ < kChunk && !eof_) {
        const std::int64_t n = (*source_)(buf_.data() + filled_, kChunk - filled_);
        if (n < 0) {
            readError_ = true;
            eof_ = true;
        } else if (n == 0) {
            eof_ = true;
        } else {
            filled_ += static_cast<std::size_t>(n);
        }
    }
    std::fill(buf_.begin() + static_cast<std::ptrdiff_t>(filled_), buf_.end(), 0);
}

bool Huffman::Build(const std::uint8_t* lengths, unsigned count) {
    unsigned lengthCount[16] = {};
    for (unsigned i = 0; i < count; i++)
        lengthCount[lengths[i] & 15]++;
    lengthCount[0] = 0;
    // Over-subscription: more codewords than 15-bit code space.
    std::uint32_t used = 0;
    for (unsigned l = 1; l <= 15; l++)
        used += lengthCount[l] << (15 - l);
    if (used > (1u << 15)) return false;

    std::uint32_t code = 0;
    std::uint32_t offset = 0;
    for (unsigned l = 1; l <= 15; l++) {
        first_[l] = code;
        offset_[l] = offset;
        limit_[l] = (code + lengthCount[l]) << (16 - l);
        offset += lengthCount[l];
        code = (code + lengthCount[l]) << 1;
    }
    limit_[16] = limit_[15];
    std::uint32_t next[16];
    for (unsigned l = 1; l <= 15; l++)
        next[l] = offset_[l];
    for (unsigned i = 0; i < count; i++) {
        const unsigned l = lengths[i] & 15;
        if (l != 0) symbols_[next[l]++] = static_cast<std::uint16_t>(i);
    }
    std::fill(std::begin(quick_), std::end(quick_), 0);
    for (unsigned l = 1; l <= kQuickBits; l++) {
        for (std::uint32_t k = 0; k < lengthCount[l]; k++) {
            const std::uint32_t cw = first_[l] + k;
            const std::uint16_t e =
                static_cast<std::uint16_t>((l << 12) | symbols_[offset_[l] + k]);
            const std::uint32_t startSlot = cw << (kQuickBits - l);
            const std::uint32_t slots = 1u << (kQuickBits - l);
            for (std::uint32_t s = 0; s < slots; s++)
                quick_[startSlot + s] = e;
        }
    }
    return true;
}

int Huffman::DecodeSlow(BitInput& in, std::uint32_t bits) const {
    for (unsigned l = kQuickBits + 1; l <= 15; l++) {
        if (bits < limit_[l]) {
            const std::uint32_t index = offset_[l] + ((bits >> (16 - l)) - first_[l]);
            in.Skip(l);
            return symbols_[index];
        }
    }
    return -1;
}

namespace {

std::uint32_t Get32Le(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}
void Put32Le(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// x86 CALL (E8) and JMP (E9) targets stored as absolute addresses back to relative ones.
void X86(std::uint8_t* data, std::uint32_t size, std::uint64_t fileOffset, bool e9) {
    constexpr std::uint32_t kFileSize = 0x1000000;
    if (size < 5) return;
    for (std::uint32_t i = 0; i < size - 4;) {
        const std::uint8_t b = data[i++];
        if (b != 0xE8 && !(e9 && b == 0xE9)) continue;
        const std::uint32_t offset = static_cast<std::uint32_t>((fileOffset + i) % kFileSize);
        const std::uint32_t addr = Get32Le(data + i);
        if (addr & 0x80000000u) {
            if (((addr + offset) & 0x80000000u) == 0) Put32Le(data + i, addr + kFileSize);
        } else if ((addr - kFileSize) & 0x80000000u) {
            Put32Le(data + i, addr - offset);
        }
        i += 4;
    }
}

// ARM BL instructions: 24-bit word offsets made relative again.
void Arm(std::uint8_t* data, std::uint32_t size, std::uint64_t fileOffset) {
    for (std::uint32_t i = 0; i + 3 < size; i += 4) {
        std::uint8_t* d = data + i;
        if (d[3] != 0xEB) continue;
        std::uint32_t offset = d[0] | (std::uint32_t{d[1]} << 8) | (std::uint32_t{d[2]} << 16);
        offset -= static_cast<std::uint32_t>((fileOffset + i) / 4);
        d[0] = static_cast<std::uint8_t>(offset);
        d[1] = static_cast<std::uint8_t>(offset >> 8);
        d[2] = static_cast<std::uint8_t>(offset >> 16);
    }
}

std::uint32_t ItaniumGetBits(const std::uint8_t* data, unsigned bitPos, unsigned bitCount) {
    const std::uint32_t v = Get32Le(data + bitPos / 8) >> (bitPos & 7);
    return v & (0xFFFFFFFFu >> (32 - bitCount));
}
void ItaniumSetBits(std::uint8_t* data, std::uint32_t value, unsigned bitPos, unsigned bitCount) {
    const unsigned at = bitPos / 8;
    const unsigned shift = bitPos & 7;
    std::uint32_t andMask = ~((0xFFFFFFFFu >> (32 - bitCount)) << shift);
    value <<= shift;
    for (unsigned i = 0; i < 4; i++) {
        data[at + i] = static_cast<std::uint8_t>((data[at + i] & andMask) | value);
        andMask = (andMask >> 8) | 0xFF000000u;
        value >>= 8;
    }
}

void Itanium(std::uint8_t* data, std::uint32_t size, std::uint64_t fileOffset) {
    static constexpr std::uint8_t kMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
    std::uint32_t bundle = static_cast<std::uint32_t>(fileOffset >> 4);
    for (std::uint32_t pos = 0; pos + 21 < size; pos += 16, bundle++) {
        std::uint8_t* d = data + pos;
        const int t = (d[0] & 0x1F) - 0x10;
        if (t < 0) continue;
        const std::uint8_t mask = kMasks[t];
        if (mask == 0) continue;
        for (unsigned slot = 0; slot <= 2; slot++) {
            if (!(mask & (1u << slot))) continue;
            const unsigned start = slot * 41 + 5;
            if (ItaniumGetBits(d, start + 37, 4) != 5) continue;
            const std::uint32_t offset = ItaniumGetBits(d, start + 13, 20);
            ItaniumSetBits(d, (offset - bundle) & 0xFFFFF, start + 13, 20);
        }
    }
}

// Bytes sent as differences within each of channels interleaved streams.
void Delta(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t size, std::uint32_t channels) {
    for (std::uint32_t c = 0; c < channels; c++) {
        std::uint8_t prev = 0;
        for (std::uint32_t i = c; i < size; i += channels)
            dst[i] = prev = static_cast<std::uint8_t>(prev - *src++);
    }
}

void Rgb(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t size, std::uint32_t width,
         std::uint32_t posR) {
    constexpr std::uint32_t kChannels = 3;
    for (std::uint32_t c = 0; c < kChannels; c++) {
        unsigned prev = 0;
        for (std::uint32_t i = c; i < size; i += kChannels) {
            unsigned predicted = prev;
            if (i >= width + 3) {
                const unsigned upper = dst[i - width];
                const unsigned upperLeft = dst[i - width - 3];
                predicted = prev + upper - upperLeft;
                const int pa = std::abs(static_cast<int>(predicted - prev));
                const int pb = std::abs(static_cast<int>(predicted - upper));
                const int pc = std::abs(static_cast<int>(predicted - upperLeft));
                if (pa <= pb && pa <= pc)
                    predicted = prev;
                else if (pb <= pc)
                    predicted = upper;
                else
                    predicted = upperLeft;
            }
            dst[i] = static_cast<std::uint8_t>(predicted - *src++);
            prev = dst[i];
        }
    }
    for (std::uint32_t i = posR; i + 2 < size; i += 3) {
        const std::uint8_t g = dst[i + 1];
        dst[i] = static_cast<std::uint8_t>(dst[i] + g);
        dst[i + 2] = static_cast<std::uint8_t>(dst[i + 2] + g);
    }
}

void Audio(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t size, std::uint32_t channels) {
    for (std::uint32_t c = 0; c < channels; c++) {
        unsigned prevByte = 0;
        unsigned prevDelta = 0;
        unsigned dif[7] = {};
        int d1 = 0, d2 = 0, d3 = 0;
        int k1 = 0, k2 = 0, k3 = 0;
        std::uint32_t count = 0;
        for (std::uint32_t i = c; i < size; i += channels, count++) {
            d3 = d2;
            d2 = static_cast<int>(prevDelta) - d1;
            d1 = static_cast<int>(prevDelta);
            unsigned predicted = 8 * prevByte + static_cast<unsigned>(k1 * d1 + k2 * d2 + k3 * d3);
            predicted = (predicted >> 3) & 0xFF;
            const unsigned cur = *src++;
            predicted -= cur;
            dst[i] = static_cast<std::uint8_t>(predicted);
            prevDelta = static_cast<unsigned>(static_cast<int>(
                static_cast<std::int8_t>(static_cast<std::uint8_t>(predicted - prevByte))));
            prevByte = predicted & 0xFF;
            const int d = static_cast<std::int8_t>(cur) * 8;
            dif[0] += static_cast<unsigned>(std::abs(d));
            dif[1] += static_cast<unsigned>(std::abs(d - d1));
            dif[2] += static_cast<unsigned>(std::abs(d + d1));
            dif[3] += static_cast<unsigned>(std::abs(d - d2));
            dif[4] += static_cast<unsigned>(std::abs(d + d2));
            dif[5] += static_cast<unsigned>(std::abs(d - d3));
            dif[6] += static_cast<unsigned>(std::abs(d + d3));
            if ((count & 0x1F) == 0) {
                unsigned minDif = dif[0];
                unsigned numMin = 0;
                dif[0] = 0;
                for (unsigned j = 1; j < 7; j++) {
                    if (dif[j] < minDif) {
                        minDif = dif[j];
                        numMin = j;
                    }
                    dif[j] = 0;
                }
                switch (numMin) {
                case 1:
                    if (k1 >= -16) k1--;
                    break;
                case 2:
                    if (k1 < 16) k1++;
                    break;
                case 3:
                    if (k2 >= -16) k2--;
                    break;
                case 4:
                    if (k2 < 16) k2++;
                    break;
                case 5:
                    if (k3 >= -16) k3--;
                    break;
                case 6:
                    if (k3 < 16) k3++;
                    break;
                default:
                    break;
                }
            }
        }
    }
}

} // namespace

const std::uint8_t* ApplyFilter(const Filter& f, std::uint8_t* data, std::uint64_t fileOffset,
                                std::vector<std::uint8_t>& scratch) {
    switch (f.type) {
    case FilterType::kE8:
    case FilterType::kE8E9:
        X86(data, f.length, fileOffset, f.type == FilterType::kE8E9);
        return data;
    case FilterType::kArm:
        Arm(data, f.length, fileOffset);
        return data;
    case FilterType::kItanium:
        Itanium(data, f.length, fileOffset);
        return data;
    case FilterType::kDelta:
    case FilterType::kRgb:
    case FilterType::kAudio:
        break;
    }
    scratch.resize(f.length);
    if (f.type == FilterType::kDelta)
        Delta(data, scratch.data(), f.length, f.channels);
    else if (f.type == FilterType::kRgb)
        Rgb(data, scratch.data(), f.length, f.width, f.posR);
    else
        Audio(data, scratch.data(), f.length, f.channels);
    return scratch.data();
}

bool Window::Allocate(std::uint64_t size, std::uint64_t minSize) {
    std::uint64_t n = 1;
    while (n < size || n < minSize) {
        if (n >= (std::uint64_t{1} << 40)) return false;
        n <<= 1;
    }
    if (n > SIZE_MAX / 2) return false;
    data_.reset(new (std::nothrow) std::uint8_t[n]);
    // Left uninitialised: nothing is read from the window before it is written (a distance
    // never reaches before the start of the stream), and untouched pages cost nothing.
    if (!data_) return false;
    mask_ = static_cast<std::size_t>(n - 1);
    flushAt_ = std::min<std::uint64_t>(n / 2, std::uint64_t{1} << 20);
    return true;
}

bool Window::AddFilter(const Filter& f) {
    if (f.start < written_) return false;
    if (!filters_.empty()) {
        const Filter& last = filters_.back();
        const bool sameBlock = chainSameBlock && last.start == f.start && last.length == f.length;
        if (!sameBlock && f.start < last.start + last.length) return false;
    }
    filters_.push_back(f);
    return true;
}

bool Window::Write(const CodecSink& sink, std::uint64_t end, CodecResult& result) {
    while (written_ < end) {
        const std::size_t at = written_ & mask_;
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(end - written_, mask_ + 1 - at));
        if (!sink(data_.get() + at, n)) {
            result.status = CodecStatus::kWriteError;
            result.message = "the output was refused";
            return false;
        }
        written_ += n;
        result.outputProduced += n;
    }
    return true;
}

bool Window::Flush(const CodecSink& sink, CodecResult& result) {
    while (!filters_.empty()) {
        const Filter f = filters_.front();
        if (written_ < f.start) {
            if (!Write(sink, std::min(f.start, pos_), result)) return false;
            if (written_ < f.start) return true;
        }
        if (pos_ < f.start + f.length) return true; // the block is not complete yet
        block_.resize(f.length);
        for (std::uint32_t i = 0; i < f.length; i++)
            block_[i] = data_[(f.start + i) & mask_];
        const std::uint8_t* out = ApplyFilter(f, block_.data(), f.start - fileStart_, scratch_);
        filters_.pop_front();
        while (chainSameBlock && !filters_.empty() && filters_.front().start == f.start &&
               filters_.front().length == f.length) {
            if (out != block_.data()) std::memcpy(block_.data(), out, f.length);
            out = ApplyFilter(filters_.front(), block_.data(), f.start - fileStart_, scratch_);
            filters_.pop_front();
        }
        if (f.length != 0 && !sink(out, f.length)) {
            result.status = CodecStatus::kWriteError;
            result.message = "the output was refused";
            return false;
        }
        written_ += f.length;
        result.outputProduced += f.length;
    }
    return Write(sink, pos_, result);
}

} // namespace orvex::codecs::rar
