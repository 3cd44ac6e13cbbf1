// The directory reader's step for TAR archives: the whole archive is walked once, forward,
// by the family's reader (long names, pax records, the ustar prefix), and every file, link
// and (with ShowEmptyDirs) folder is reported; devices and FIFOs are not listed.
#include "engine/formats/tar/tar_family.h"
#include "engine/formats/tar/tar_names.h"
#include "engine/formats/tar/tar_reader.h"
#include "platform/datetime.h"

namespace orvex {

namespace {

class TarStep final : public TTesselStep {
public:
    void Init(TTessel& t, TTesselWalk& w) override {
        w.RecordSize = 0;
        if (w.Stream->Seek(0, 0) != 0) return;
        ListTarStream(t, *w.Stream);
    }
    void Step(TTessel&, TTesselWalk& w) override { w.End(); }
};

} // namespace

bool ListTarStream(TTessel& t, TStream32& in) {
    tar::TTarReader reader(in, t.CancelFlag());
    for (;;) {
        const tar::TTarReader::TStep s = reader.Next();
        if (s == tar::TTarReader::TStep::End) return true;
        if (s == tar::TTarReader::TStep::Error) {
            if (!t.Cancel) t.RaiseErrorStr(t.ArchiveFile(), reader.Error(), "0", kErrBadHeader);
            return false;
        }
        const tar::TTarEntry& e = reader.Current();
        t.NextRecord();
        const bool dir = e.Kind == tar::TTarKind::Directory;
        const bool listed = e.Kind == tar::TTarKind::File || e.Kind == tar::TTarKind::HardLink ||
                            e.Kind == tar::TTarKind::Symlink || (dir && t.ShowEmptyDirs);
        if (!listed) continue;
        const std::string name = tar::ArchiveFormName(t, e);
        if (name.empty()) continue;
        t.ReadFile(name);
        if (!t.Select(name)) continue;
        TCurrentEntry& E = t.Entry;
        E.FileName = name;
        E.Date = platform::UnixToDateTime(e.MTime);
        E.PackedSize = E.UnpackedSize = dir ? 0 : e.Size;
        E.Ratio = 0;
        E.CRC = tar::HeaderSum(e.Header);
        E.Encrypted = false;
        E.EncryptionMethod = emNone;
        E.wCompressionMethod = 0;
        E.sCompressionMethod = t.GetCompressMethodStr(0, 0);
        E.ExternalAttr = dir ? 16 : 32;
        E.InternalAttr = 0;
        E.VersionMadeBy = E.MinVersion = 0;
        E.FileComment.clear();
        t.Accept(e.HeaderOffset);
    }
}

std::unique_ptr<TTesselStep> MakeTarTesselStep(TArcType) {
    return std::make_unique<TarStep>();
}

} // namespace orvex
