#include "engine/formats/encoded/encoded_writer.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/formats/encoded/encoded_family.h"
#include "platform/file.h"

namespace orvex {

namespace {

// 855 bytes is 19 UU/XX lines and 15 Base64 lines.
constexpr std::size_t kReadBlock = 855 * 300;

} // namespace

TUUEncode::TUUEncode(TArcType type) : TOneFileWriter(type) {
    CompressMethod = type == atB64 ? cmBase64 : cmUUEncode;
    DefaultExt = type == atB64 ? ".mim" : ".uue";
}

codecs::TextEncoding TUUEncode::Encoding() const {
    switch (CompressMethod) {
    case cmUUEncode:
        return codecs::TextEncoding::kUU;
    case cmXXEncode:
        return codecs::TextEncoding::kXX;
    case cmBase64:
        return codecs::TextEncoding::kBase64;
    default:
        return Type() == atB64 ? codecs::TextEncoding::kBase64 : codecs::TextEncoding::kUU;
    }
}

void TUUEncode::ArcToList(TStream32&) {
    // Existing texts are not changed (CanUpdate is false), so there is never an old one here.
    RaiseError(ArchiveName(), "an encoded text is written once", "", kErrBadType);
}

void TUUEncode::CopyCompressedData(TStream32&, TStream32&, int Index) {
    RaiseError(HeadObj.FileLocationData(Index).FileName, "", "", kErrBadType);
}

bool TUUEncode::PackFile(TStream32& out, int Index) {
    TCompressFileInfo& it = HeadObj.FileLocationData(Index);
    platform::File src;
    platform::FileInfo info;
    if (!OpenTheFile(it, "an encoded text holds one file", src, info)) return false;
    // The file is read in blocks of whole lines of both line sizes (45 and 57 bytes) and each
    // block's lines are written before the next is read.
    const codecs::TextEncoding e = Encoding();
    const Int64 start = out.Position();
    std::string text;
    if (e != codecs::TextEncoding::kBase64) {
        text = (e == codecs::TextEncoding::kUU ? "UUEncode  " : "XXEncode  ");
        text += "(written by Orvex)\r\n\r\n";
    }
    text += codecs::EncodedTextHeader(e, BaseName(it.SourcePath), "\r\n");
    std::vector<std::uint8_t> buf(kReadBlock);
    Int64 done = 0;
    std::size_t have = 0;
    for (;;) {
        if (Cancelled()) return false;
        const Int64 n = src.Read(buf.data() + have, static_cast<Int64>(buf.size() - have));
        if (n < 0) {
            RaiseErrorStr(it.SourcePath, std::strerror(errno), "", kErrReading);
            return false;
        }
        have += static_cast<std::size_t>(n);
        done += n;
        const bool last = n == 0;
        if (have == buf.size() || last) {
            codecs::AppendEncodedLines(e, buf.data(), have, "\r\n", text, last);
            have = 0;
            if (last) {
                text += codecs::EncodedTextFooter(e, "\r\n");
                if (e != codecs::TextEncoding::kBase64) text += std::to_string(done) + " bytes\r\n";
            }
            WriteOut(out, text.data(), static_cast<Int64>(text.size()));
            text.clear();
            EntryProgress(done, info.size);
        }
        if (last) break;
    }
    it.Info.uSize = done;
    it.Info.PSize = out.Position() - start;
    ++packed_;
    return true;
}
std::unique_ptr<TCompressClass> MakeEncodedWriter(TArcType type) {
    return std::make_unique<TUUEncode>(type);
}

} // namespace orvex
