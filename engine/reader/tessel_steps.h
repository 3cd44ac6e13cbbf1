// The format steps of the directory reader, one maker per format family. The table that maps
// archive types to them is MakeTesselStep (tessel_steps.cpp).
#pragma once

#include <memory>
#include <string>

#include "engine/reader/tessel.h"

namespace orvex {

// ZIP, JAR, self-extracting, spanned and split ZIP archives: the central-directory walk, or
// the local-header walk when the directory is missing.
std::unique_ptr<TTesselStep> MakeZipTesselStep();
// UUencoded, XXencoded and MIME Base64 texts: one entry named by the text's header line.
std::unique_ptr<TTesselStep> MakeEncodedTesselStep();

// The file of volume n (1-based) of a split ZIP set whose last volume is archive: the
// extension replaced by "z" and n with at least two digits ("set.z01" ... "set.z100").
std::string ZipSplitVolumeName(const std::string& archive, int volume);
// The disk number in a spanned set's volume label "PKBACK# nnn"; 0 for any other label.
int ZipDiskLabelToNum(const std::string& label);

} // namespace orvex
