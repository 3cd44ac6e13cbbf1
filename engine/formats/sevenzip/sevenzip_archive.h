// An open 7z archive: the start header and the (encoded, maybe encrypted) header read into a
// TDatabase, and the decoding of a folder's coder graph into one pull stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/codecs/codec.h"
#include "engine/core/stream.h"
#include "engine/formats/sevenzip/sevenzip_records.h"

namespace orvex::sevenzip {

enum class TOpenStatus : std::uint8_t {
    kOk,
    kNotArchive,    // no 7z signature
    kDamaged,       // the start header or the header is not valid (Message says what)
    kUnsupported,   // a coder or version this build does not read
    kNeedPassword,  // the header is encrypted and no password was given
    kWrongPassword, // the header is encrypted and the password does not open it
    kCancelled,
};

struct TOpenResult {
    TOpenStatus Status = TOpenStatus::kOk;
    std::string Message;
};

// Asked for the password when the header is encrypted (and again after a wrong one, with
// retry true); nullopt when the user cancels.
using TPasswordQuery = std::function<std::optional<std::string>(bool retry)>;

// Bounds on what a header may make the reader allocate; beyond them the archive is refused as
// damaged rather than read.
struct TLimits {
    std::uint64_t MaxHeaderSize = std::uint64_t{1} << 30;
    std::uint64_t MaxEntries = 10'000'000;
    std::uint64_t MaxCoderMemory = std::uint64_t{2} << 30;
};

class TArchive {
public:
    TArchive();
    ~TArchive();
    TArchive(const TArchive&) = delete;
    TArchive& operator=(const TArchive&) = delete;

    // Reads the archive from in (which must stay open while the archive is used; for volumes,
    // a stream over the parts joined). The archive starts at in's position 0 plus startOffset.
    TOpenResult Open(TStream32& in, std::int64_t startOffset, const TPasswordQuery& password,
                     const TLimits& limits = {}, const bool* cancel = nullptr);

    const TDatabase& Db() const;
    // The password that opened the header (empty when it was not encrypted).
    const std::string& Password() const;
    // Where the packed stream i starts in the input stream.
    std::int64_t PackStreamPosition(std::uint32_t packStream) const;

    // A pull stream of folder's unpacked bytes (its files one after another). password is used
    // when a coder is AES; the key is derived once per salt and kept. On a failure the reader's
    // Result() tells what went wrong: kDataError with "wrong password" when the password does
    // not decrypt (a bad first block after decryption, or a CRC mismatch of an encrypted folder
    // reported by the caller), kUnsupported for a coder this build does not have.
    std::unique_ptr<codecs::CodecReader>
    OpenFolder(std::uint32_t folder, const std::string& password, const bool* cancel = nullptr);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace orvex::sevenzip
