// The TAR family's entry points for the list of formats: its directory-reader step, its
// extractor and its writers (TAR, and TAR written into a gzip or bzip2 stream), and the walks
// over a TAR read from any forward stream, for a TAR held inside a compressed file.
#pragma once

#include <memory>

#include "engine/core/compress.h"
#include "engine/core/decompress.h"
#include "engine/core/stream.h"
#include "engine/reader/tessel.h"

namespace orvex {

// TAR archives: the header walk (long names, pax records, the ustar prefix).
std::unique_ptr<TTesselStep> MakeTarTesselStep(TArcType type);
// TUnTar for atTar.
std::unique_ptr<TDecompressClass> MakeTarExtractor(TArcType type);
// TTar for atTar; TTarGZ and TTarBZ for atTarGz and atTarBz (new archives only).
std::unique_ptr<TCompressClass> MakeTarWriter(TArcType type);

// Lists the TAR read from in (forward only, from its current position) into reader exactly as
// the step lists a TAR file: OnReadFile, the selection, OnRead per entry; the totals grow.
// False when the TAR is damaged before its end (reported through reader's OnError).
bool ListTarStream(TTessel& reader, TStream32& in);

// Extracts the TAR read from in (forward only, from its current position) to target (disk
// files, faVerify or faNul) with host's settings (selection, destination, folders, overwrite
// rules, dates and permissions) and events (OnBegin, OnEnd, OnError, OnProgress, OnFileExists,
// OnRenameFile, OnExcludeFile); a cancel of host stops it. The counts of the run are added to
// host's Count, FailedCount and ExtractedCount; answers the run's Count.
int ExtractTarStream(TDecompressClass& host, TStream32& in, TFileAccessMethod target);

} // namespace orvex
