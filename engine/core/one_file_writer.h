// TOneFileWriter: what the writers of archives that hold exactly one file share (gzip, bzip2,
// encoded texts). A run packs the one file it is given; a folder or a second file is reported
// and left out; deleting and encryption are refused, since the first would leave no archive
// and the formats have no way to do the second.
#pragma once

#include <string>

#include "engine/core/compress.h"
#include "platform/file.h"
#include "platform/fileinfo.h"

namespace orvex {

class TOneFileWriter : public TCompressClass {
public:
    explicit TOneFileWriter(TArcType type);

protected:
    void doCleanUp(TStream32&) override {}
    void FillReadEntry(int Index) override;
    void ResetFormatState() override { packed_ = 0; }
    bool CheckSettings() override;

    // Opens the source of it for PackFile. False (reported) for a folder, for a second file in
    // one run (holdsOne says why in words), or for a file that cannot be opened.
    bool OpenTheFile(const TCompressFileInfo& it, const char* holdsOne, platform::File& src,
                     platform::FileInfo& info);

    // The last component of a path.
    static std::string BaseName(const std::string& path);

    TArcType Type() const { return type_; }
    int packed_ = 0; // files packed or copied in this run

private:
    TArcType type_;
};

} // namespace orvex
