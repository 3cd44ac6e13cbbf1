/*
 * Joins the volumes of a split ZIP set into one stream. Resolve finds and measures volumes in
 * order, setting each base to the previous base plus its size, so DiskAt can map a stream position
 * to a disk. Read moves pos_ across volumes with one file open at a time. Once a volume cannot be
 * located or opened, broken_ stays set and no later volume is resolved.
 */
#include "engine/zip/zip_volumes.h"

#include <algorithm>
#include <cstdio>

namespace orvex {

TZipVolumeSet::TZipVolumeSet(const std::string& lastVolume, int volumes, TLocateVolume locate)
    : vols_(static_cast<std::size_t>(std::max(volumes, 1))), locate_(std::move(locate)) {
    vols_.back().path = lastVolume;
}

std::string TZipVolumeSet::VolumeFileName(const std::string& lastVolume, int disk, int volumes) {
    if (disk >= volumes - 1) return lastVolume;
    const std::size_t slash = lastVolume.rfind('/');
    const std::size_t dot = lastVolume.rfind('.');
    // A dot counts only after the last slash: "a/set.zip" gives stem "a/set", "d.v/set" stays
    // whole.
    const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                 ? lastVolume.substr(0, dot)
                                 : lastVolume;
    char ext[16];
    // disk 0 gives ".z01", disk 99 gives ".z100".
    std::snprintf(ext, sizeof ext, ".z%02d", disk + 1);
    return stem + ext;
}

const std::string& TZipVolumeSet::VolumePath(int disk) const {
    static const std::string kNone;
    if (disk < 0 || disk >= Volumes()) return kNone;
    // A size below 0 marks a volume not yet resolved.
    return vols_[static_cast<std::size_t>(disk)].size >= 0
               ? vols_[static_cast<std::size_t>(disk)].path
               : kNone;
}

bool TZipVolumeSet::Resolve(int disk) {
    if (disk < 0 || disk >= Volumes()) return false;
    // Each base needs the one before it, so volumes are resolved from disk 0 upward.
    for (int d = 0; d <= disk; ++d) {
        Volume& v = vols_[static_cast<std::size_t>(d)];
        if (v.size >= 0) continue;
        if (broken_) return false;
        // The last volume's path comes from the constructor, so the locator is not asked for it.
        if (d < Volumes() - 1) {
            std::string path = VolumeFileName(vols_.back().path, d, Volumes());
            if (!locate_ || !locate_(d, path)) {
                broken_ = true;
                return false;
            }
            v.path = path;
        }
        platform::File f;
        if (!f.Open(v.path, platform::File::Mode::Read)) {
            broken_ = true;
            return false;
        }
        v.size = std::max<Int64>(f.Size(), 0);
        // With sizes 100 and 50, disk 1 starts at 100 and disk 2 at 150.
        v.base = d == 0 ? 0
                        : vols_[static_cast<std::size_t>(d - 1)].base +
                              vols_[static_cast<std::size_t>(d - 1)].size;
    }
    return true;
}

Int64 TZipVolumeSet::VolumeBase(int disk) {
    return Resolve(disk) ? vols_[static_cast<std::size_t>(disk)].base : -1;
}

int TZipVolumeSet::DiskAt(Int64 pos) {
    if (pos < 0) return -1;
    for (int d = 0; d < Volumes(); ++d) {
        if (!Resolve(d)) return -1;
        const Volume& v = vols_[static_cast<std::size_t>(d)];
        // With disk 0 of size 100, pos 120 falls in disk 1.
        if (pos < v.base + v.size) return d;
    }
    return -1;
}

bool TZipVolumeSet::OpenVolume(int disk) {
    if (openDisk_ == disk) return true;
    file_.Close();
    openDisk_ = -1;
    if (!file_.Open(vols_[static_cast<std::size_t>(disk)].path, platform::File::Mode::Read)) {
        broken_ = true;
        return false;
    }
    openDisk_ = disk;
    return true;
}

std::int64_t TZipVolumeSet::Read(void* buffer, std::int64_t count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const int d = DiskAt(pos_);
        if (d < 0) break; // the end of the set, or a volume that cannot be had
        if (!OpenVolume(d)) break;
        const Volume& v = vols_[static_cast<std::size_t>(d)];
        // Capping at the volume's end stops the read there, and the next pass continues in the
        // next disk.
        const Int64 room = std::min(count - done, v.base + v.size - pos_);
        const std::int64_t got = file_.ReadAt(pos_ - v.base, out + done, room);
        if (got <= 0) {
            if (done == 0) return got < 0 ? -1 : 0;
            break;
        }
        done += got;
        pos_ += got;
    }
    // A read that found no volume reports -1 rather than an ordinary end.
    if (done == 0 && broken_) return -1;
    return done;
}

std::int64_t TZipVolumeSet::Seek(std::int64_t offset, int origin) {
    Int64 base = 0;
    if (origin == 1)
        base = pos_;
    else if (origin == 2)
        base = Size();
    // origin 0 counts from the start, 1 from pos_, 2 from Size(); only a negative result is
    // refused.
    if (offset < -base) return -1;
    pos_ = base + offset;
    return pos_;
}

std::int64_t TZipVolumeSet::Size() {
    // Whether it succeeds, the loop below stops at the first unresolved volume.
    Resolve(Volumes() - 1);
    Int64 total = 0;
    for (const Volume& v : vols_) {
        if (v.size < 0) break;
        total = v.base + v.size;
    }
    return total;
}

} // namespace orvex
