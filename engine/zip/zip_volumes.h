// The volumes of a split ZIP set read as one stream.
//
// A split set is a run of files on one medium: volume 1 is "name.z01", volume 2 "name.z02",
// ... (at least two digits: z99, z100, ...), and the last volume is the ".zip" file itself,
// which holds the end record. Disk numbers in the records count from 0 (volume 1 is disk 0),
// and every offset counts from the start of its own volume. TZipVolumeSet lays the volumes
// end to end: VolumeBase(disk) is where a disk begins in the stream, so an offset read from a
// record becomes VolumeBase(disk) + offset, and a read that runs off the end of one volume
// simply continues in the next. That is how entry data crosses volumes under every
// compression method: the decoders never see the boundaries.
//
// Volumes are found lazily, in order, the first time a position needs them; only one volume
// file is open at a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/core/stream.h"
#include "engine/core/tslConsts.h"
#include "platform/file.h"

namespace orvex {

class TZipVolumeSet : public TStream32 {
public:
    // Finds the file of a disk (0-based) that is not the last one. path holds the computed
    // name on entry and the file to open on return; false gives up, and the set ends there.
    using TLocateVolume = std::function<bool(int disk, std::string& path)>;

    // lastVolume: the ".zip" file; volumes: how many files the set has (at least 1).
    TZipVolumeSet(const std::string& lastVolume, int volumes, TLocateVolume locate);

    // The name of a disk's file: "name.zNN" for every disk but the last, which is lastVolume.
    static std::string VolumeFileName(const std::string& lastVolume, int disk, int volumes);

    int Volumes() const { return static_cast<int>(vols_.size()); }
    // Where disk begins in the stream; -1 when it, or a volume before it, cannot be had.
    Int64 VolumeBase(int disk);
    // The file of disk once it has been found ("" before).
    const std::string& VolumePath(int disk) const;
    // The disk holding stream position pos; -1 when no found volume holds it.
    int DiskAt(Int64 pos);
    // A volume could not be had (the locator gave up, or the file could not be opened).
    bool Broken() const { return broken_; }

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, int origin) override;
    // The sum of all volume sizes; as far as the volumes could be had when one is missing.
    std::int64_t Size() override;

private:
    struct Volume {
        std::string path;
        Int64 base = -1;
        Int64 size = -1;
    };
    // Finds and measures every volume up to and including disk.
    bool Resolve(int disk);
    bool OpenVolume(int disk);

    std::vector<Volume> vols_;
    TLocateVolume locate_;
    platform::File file_;
    int openDisk_ = -1;
    Int64 pos_ = 0;
    bool broken_ = false;
};

} // namespace orvex
