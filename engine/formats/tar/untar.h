// TUnTar: the TAR extractor on the extraction framework (engine/core/decompress.h).
//
// One forward pass: entries are extracted in archive order while the archive is walked, so the
// same loop serves a TAR file and a TAR read from a decompressing stream. Files (kinds "0",
// NUL and "7") are written through the framework and the path guard with their modification
// time and permission bits (never set-id bits); folders are made with CreateStoredDirs. Links,
// devices and FIFOs are never created: for disk targets each is reported through OnError
// (kErrInvalidAttribute, saying what it is) and counted as failed; hard links are reported the
// same way rather than copied. A damaged or truncated archive ends the run with kErrBadHeader
// after the entries before the damage.
#pragma once

#include <memory>

#include "engine/core/decompress.h"
#include "engine/formats/tar/tar_reader.h"

namespace orvex {

class TUnTar : public TUnBase {
public:
    using TUnBase::TUnBase;

    bool CanExtract(TArcType t) const override { return t == atTar; }

protected:
    void _Extract(TStream32& inStream) override;

private:
    void ExtractFile(tar::TTarReader& reader, const std::string& name);
    void ExtractFolder(const tar::TTarEntry& e, const std::string& name);
    void RefuseEntry(const std::string& name, const std::string& why);
    void FillEntry(const tar::TTarEntry& e, const std::string& name);
};

} // namespace orvex
