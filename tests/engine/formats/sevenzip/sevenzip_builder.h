// Small 7z archives built byte by byte for the tests: the number form, the header's parts,
// and the start header with its CRCs around packed bytes and a header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/crc.h"

namespace orvex::sztest {

inline void Num(std::string& out, std::uint64_t v) {
    // The widest form: 0xFF and eight bytes, except for small values.
    if (v < 0x80) {
        out += static_cast<char>(v);
        return;
    }
    out += static_cast<char>(0xFF);
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>(v >> (8 * i));
}

inline void Le32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(v >> (8 * i));
}

inline void Le64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>(v >> (8 * i));
}

// The archive: signature header, packed bytes, header.
inline std::string Wrap(const std::string& packed, const std::string& header) {
    std::string next;
    Le64(next, packed.size());
    Le64(next, header.size());
    Le32(next, Crc32(header.data(), header.size()));
    std::string out = "7z\xBC\xAF\x27\x1C";
    out += '\0';
    out += '\x04';
    Le32(out, Crc32(next.data(), next.size()));
    return out + next + packed + header;
}

struct SzFile {
    SzFile(std::string n, std::string d, bool isDir = false, bool isAnti = false,
           std::optional<std::uint32_t> a = std::nullopt)
        : name(std::move(n)), data(std::move(d)), dir(isDir), anti(isAnti), attrib(a) {}
    std::string name;
    std::string data;
    bool dir = false;
    bool anti = false;
    std::optional<std::uint32_t> attrib;
    std::optional<std::uint32_t> crc; // default: the data's own
};

inline std::string Utf16(const std::string& ascii) {
    std::string s;
    for (char c : ascii) {
        s += c;
        s += '\0';
    }
    return s + std::string(2, '\0');
}

// The files-info part for files (names, empty streams, anti-items, attributes).
inline std::string FilesInfo(const std::vector<SzFile>& files) {
    std::string h;
    h += '\x05';
    Num(h, files.size());
    std::vector<bool> empty, emptyFile, anti;
    for (const SzFile& f : files)
        if (f.dir || f.anti || f.data.empty()) {
            empty.push_back(true);
            emptyFile.push_back(!f.dir);
            anti.push_back(f.anti);
        } else {
            empty.push_back(false);
        }
    auto bits = [](const std::vector<bool>& v) {
        std::string b((v.size() + 7) / 8, '\0');
        for (std::size_t i = 0; i < v.size(); ++i)
            if (v[i]) b[i / 8] = static_cast<char>(b[i / 8] | (0x80 >> (i % 8)));
        return b;
    };
    if (!emptyFile.empty()) {
        const std::string e = bits(empty), ef = bits(emptyFile), an = bits(anti);
        h += '\x0E';
        Num(h, e.size());
        h += e;
        h += '\x0F';
        Num(h, ef.size());
        h += ef;
        h += '\x10';
        Num(h, an.size());
        h += an;
    }
    std::string names(1, '\0');
    for (const SzFile& f : files)
        names += Utf16(f.name);
    h += '\x11';
    Num(h, names.size());
    h += names;
    std::string attrs = "\x01";
    attrs += '\0';
    bool any = false;
    for (const SzFile& f : files) {
        Le32(attrs, f.attrib.value_or(f.dir ? 0x10 : 0x20));
        any = any || f.attrib;
    }
    if (any) {
        h += '\x15';
        Num(h, attrs.size());
        h += attrs;
    }
    h += '\0';
    return h;
}

// An archive of one Copy folder holding every file with data, one after another.
inline std::string CopyArchive(const std::vector<SzFile>& files) {
    std::string packed;
    std::vector<const SzFile*> streams;
    for (const SzFile& f : files)
        if (!f.dir && !f.anti && !f.data.empty()) {
            packed += f.data;
            streams.push_back(&f);
        }
    std::string h = "\x01";
    if (!streams.empty()) {
        h += "\x04\x06";
        Num(h, 0);
        Num(h, 1);
        h += '\x09';
        Num(h, packed.size());
        h += '\0';
        h += "\x07\x0B";
        Num(h, 1);
        h += '\0';
        h += std::string("\x01\x01\x00", 3); // one coder, id of one byte, Copy
        h += '\x0C';
        Num(h, packed.size());
        h += '\0';
        h += "\x08\x0D";
        Num(h, streams.size());
        h += '\x09';
        for (std::size_t i = 0; i + 1 < streams.size(); ++i)
            Num(h, streams[i]->data.size());
        h += "\x0A\x01";
        for (const SzFile* f : streams)
            Le32(h, f->crc.value_or(Crc32(f->data.data(), f->data.size())));
        h += '\0';
        h += '\0';
    }
    h += FilesInfo(files);
    h += '\0';
    return Wrap(packed, h);
}

// One folder of the given coders and binding, its packed streams of the sizes given, the
// unpack sizes given per output, and one file of unpack size; the packed bytes are zeros.
struct RawFolder {
    std::string coders; // the folder's bytes from the coder count through the packed indexes
    std::vector<std::uint64_t> packSizes;
    std::vector<std::uint64_t> unpackSizes;
    std::size_t packedBytes = 0; // how many bytes really follow the start header
};

inline std::string FolderArchive(const RawFolder& f) {
    std::string h = "\x01\x04\x06";
    Num(h, 0);
    Num(h, f.packSizes.size());
    h += '\x09';
    for (std::uint64_t s : f.packSizes)
        Num(h, s);
    h += '\0';
    h += "\x07\x0B";
    Num(h, 1);
    h += '\0';
    h += f.coders;
    h += '\x0C';
    for (std::uint64_t s : f.unpackSizes)
        Num(h, s);
    h += '\0';
    h += '\0';
    h += FilesInfo({SzFile{"f.bin", "x"}});
    h += '\0';
    return Wrap(std::string(f.packedBytes, '\0'), h);
}

} // namespace orvex::sztest
