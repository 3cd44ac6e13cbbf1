#include <memory>
#include <string>
#include <string_view>

#include "engine/formats/encoded/encoded_family.h"

namespace orvex {

namespace {

constexpr Int64 kMaxText = Int64{1} << 31;

// The last component of a name written with "/" or "\" separators; "" when there is none
// that can name a file ("", ".", "..").
std::string BaseName(std::string_view raw) {
    const std::size_t cut = raw.find_last_of("/\\");
    std::string_view base = cut == std::string_view::npos ? raw : raw.substr(cut + 1);
    std::string out;
    for (char c : base)
        if (c != '\0') out += c;
    if (out == "." || out == "..") out.clear();
    return out;
}

} // namespace

std::vector<std::string> EncodedEntryNames(const std::vector<codecs::TextAttachment>& found) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < found.size(); ++i) {
        std::string name = BaseName(found[i].name);
        if (name.empty()) name = "attachment-" + std::to_string(i + 1);
        names.push_back(std::move(name));
    }
    return names;
}

bool ReadWholeText(TStream32& in, std::unique_ptr<char[]>& text, std::size_t& size) {
    const Int64 length = in.Size();
    if (length < 0 || length > kMaxText || in.Seek(0, 0) != 0) return false;
    text = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(length) + 1);
    Int64 done = 0;
    while (done < length) {
        const Int64 n = in.Read(text.get() + done, length - done);
        if (n <= 0) return false;
        done += n;
    }
    size = static_cast<std::size_t>(length);
    return true;
}

} // namespace orvex
