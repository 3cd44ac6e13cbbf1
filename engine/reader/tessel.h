// TTessel: the directory reader. It lists an archive without extracting it: it walks the
// archive's headers one record at a time and, for every entry that passes the selection,
// fills the current entry and raises OnRead; at the end it raises OnTotals.
//
// The walk itself is generic: a loop that reads one fixed-size record at the next position
// and hands it to the step of the archive's format. A format joins by implementing
// TTesselStep in its family folder and naming it in its row of the list of formats
// (engine/formats/format_table.cpp); the step decodes the
// record, reports entries through the reader's helpers and sets the position of the next
// record.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/arc_type.h"
#include "engine/core/record_source.h"
#include "engine/core/stream.h"
#include "engine/core/zip_common.h"
#include "engine/zip/zip_records.h"

namespace orvex {

// The base every directory reader shares: the component base plus the totals event.
// (TranslateOemChar is the component base's.)
class TCustomTessel : public TZipCommon {
public:
    using TZipCommon::TZipCommon;
    TOnTotals OnTotals;
};

class TTessel;

// One walk over one archive, as a format step sees it.
struct TTesselWalk {
    // The archive; name and detection are empty / from the stream when listing a stream.
    TStream32* Stream = nullptr;
    TRecordSource* Source = nullptr; // buffered reads over Stream
    std::string ArchiveName;         // disk path, empty for a stream
    TArcDetection Detection;
    TArcType ArcType = atNA;
    Int64 FileLength = 0;

    Int64 FilePos = 0;     // position of the next record; the step sets it
    Int64 OffsetStart = 0; // position of the record being processed
    Int64 OffsetEnd = 0;   // end of the archive data: a step ends the walk with End()
    Int64 RecordSize = 0;  // bytes read per record; 0 ends the walk
    std::span<const std::uint8_t> Record; // the record just read (valid during Step)

    void End() { FilePos = OffsetEnd; }
};

// A format's part of the walk.
class TTesselStep {
public:
    virtual ~TTesselStep() = default;
    // Per-format initialisation: sets walk.FilePos (the first record), walk.RecordSize and,
    // when it is not the file length, walk.OffsetEnd. A step that lists everything here
    // leaves RecordSize 0.
    virtual void Init(TTessel& reader, TTesselWalk& walk) = 0;
    // One record read at walk.OffsetStart (walk.Record). Reports what it holds and sets
    // walk.FilePos to the next record, or calls walk.End().
    virtual void Step(TTessel& reader, TTesselWalk& walk) = 0;
};

// The step for an archive type, from the list of formats (engine/formats/format_table.cpp);
// nullptr for a type the reader has no step for.
std::unique_ptr<TTesselStep> MakeTesselStep(TArcType type);

class TTessel : public TCustomTessel {
public:
    explicit TTessel(std::shared_ptr<platform::DiskManager> disks = nullptr);

    // The archive extensions the engine knows (".ace" ... ".7zip"), lower-case.
    static const std::vector<std::string>& ArchiveExts();

    // ---- events (with the component base's OnActivate, OnDeactivate, OnError,
    // OnExcludeFile, OnElapsedTime, OnNextVolume, OnGetPassword, OnLimitedUser) ----

    TOnActivate OnReadBegin; // right before every OnRead
    TOnActivate OnReadEnd;   // right after every OnRead
    TOnRead OnRead;          // one accepted entry; required by Activate()
    TOnReadFile OnReadFile;  // every decoded name, before selection
    TOnCorruptZipHeader OnCorruptZipHeader;
    TOnGetZipFirstDisk OnGetZipFirstDisk;
    TOnGetZipNextDisk OnGetZipNextDisk;
    TOnGetZipLastDisk OnGetZipLastDisk;
    TOnInsertDisk OnInsertDisk;

    // Reads enciphered ZIP directories; by default the header cipher seeded from
    // SeedHeaderKeys. Empty: enciphered records are recognised and end the walk as unreadable.
    TZipHeaderDecipher DecipherHeader;

    // ---- running a walk ----

    // Lists the bound ArchiveFile. True when the walk ran (also when nothing matched); false
    // when it could not start (no file: kErrNotFound; no OnRead: kErrEventMissing "OnRead"; a
    // walk already running; a type without a step) or an exception ended it.
    bool Activate();
    // Lists an archive held in a stream: its type is detected from the stream; ExcludeSpec is
    // cleared first; OnRead is not required and the running-walk guard is not used.
    bool Activate(TStream32& in);

    // The names of the accepted entries (no OnRead); cleared when the walk fails.
    bool FilesInArchive(std::vector<std::string>& names);
    // Fills the current entry for the entry stored under exactly this name (archive form, "/"
    // taken as "\"). True when the archive could be read, also when no entry matched (the
    // current entry then holds the reset values).
    bool GetFileInfo(const std::string& fileName);
    Int64 GetFileCrc(const std::string& fileName);          // -1 when unreadable
    Int64 GetFilePackedSize(const std::string& fileName);   // -1 when unreadable
    Int64 GetFileUnpackedSize(const std::string& fileName); // -1 when unreadable
    TDateTime GetFileDate(const std::string& fileName);     // default date when unreadable

    // Add to or subtract from the totals, saturating at the limits of Int64.
    void IncTotals(Int64 packedSize, Int64 unpackedSize);
    void DecTotals(Int64 packedSize, Int64 unpackedSize);
    static Int64 AddSizes(Int64 a, Int64 b);

    // ---- state of the last (or running) walk ----

    int Count() const { return count_; }         // accepted entries
    int FileIndex() const { return fileIndex_; } // header records processed
    bool Waiting() const { return waiting_; }
    TtslOps Ops() const { return ops_; }
    // Where the current entry's data or header is, as OnRead reports it.
    Int64 Offset() const { return offset_; }

    // ---- services for format steps ----

    // Raises OnReadFile for a decoded name.
    void ReadFile(const std::string& name);
    // Applies FileSpec, ExcludeSpec and RecurseDirs (OnExcludeFile for an excluded name).
    bool Select(const std::string& name) { return IsSelected(name); }
    // An accepted entry whose current-entry properties are filled: counts it and adds its
    // sizes to the totals when countIt, then reports it (doRead).
    void Accept(Int64 offset, bool countIt = true);
    // doRead: lets the interface run; collects the name (opFileOnly) or raises OnReadBegin,
    // OnRead(offset, filenum), OnReadEnd. filenum defaults to Count.
    void DoRead(Int64 offset, int filenum = -1);
    // Counts a header record processed.
    void NextRecord() { ++fileIndex_; }
    // The default entry date: 1980-01-01 00:01.
    static TDateTime DefaultDate();

private:
    // The walk over an open stream (steps 6-9 of a file walk).
    bool Walk(TStream32& stream, const std::string& name, const TArcDetection& detection);
    void ResetWalkState();
    bool SilentWalk();

    int count_ = 0;
    int fileIndex_ = 0;
    bool waiting_ = false;
    TtslOps ops_ = opRead;
    std::vector<std::string>* filesList_ = nullptr;
    Int64 offset_ = 0;
};

} // namespace orvex
