/*
 * Defines the lookups behind the shared vocabulary: the identifier text of each archive type, the
 * saving ratio, the fixed error texts and the E_RAISE constructors. ArcTypeId indexes a table by
 * the type's ordinal. ErrorMessage binary-searches kErrorTable by code and falls back to the
 * kErrUnknown row. E_RAISE(int) builds its message through ErrorMessage. Both tables depend on
 * order: the identifier table on the enum's declared order, the error table on ascending codes.
 */
#include "engine/core/tslConsts.h"

#include <algorithm>
#include <array>

namespace orvex {

namespace {
// Indexed by ordinal, so entry n must be the name of the enumerator with value n; a new type needs
// its name inserted at the matching position.
constexpr std::array<std::string_view, kArcTypeCount> kArcTypeIds = {
    "atNA",     "atUnsupported", "atFileOpenErr", "atUnknown", "atAce", "atAceExe", "atArc",
    "atArcExe", "atArj",         "atArjExe",      "atB64",     "atBh",  "atBhExe",  "atBz2",
    "atCab",    "atCabExe",      "atGZip",        "atHA",      "atJar", "atJarExe", "atLha",
    "atLhaExe", "atLzh",         "atLzhExe",      "atMsGZ",    "atPak", "atPakExe", "atRar",
    "atRarExe", "atTar",         "atTarGz",       "atTarBz",   "atUUE", "atZip",    "atZipExe",
    "atZipDS",  "atZipMV",       "atZoo",         "at7Zip",
};
} // namespace

std::string_view ArcTypeId(TArcType t) {
    // TArcType is byte-based, so the ordinal is never negative; a value at or past kArcTypeCount,
    // such as a byte of 200 cast to the type, answers "atNA".
    return static_cast<int>(t) < kArcTypeCount ? kArcTypeIds[t] : std::string_view("atNA");
}

Byte Ratio(Int64 packedSize, Int64 unpackedSize) {
    // An empty or negative unpacked size, or an entry that grew or stayed the same size, answers
    // 0; for example, Ratio(120, 100) and Ratio(0, 0).
    if (unpackedSize <= 0 || packedSize >= unpackedSize) return 0;
    // (u - p) * 100 / u rounded half to even, in integers: q = floor(n / u), r = n mod u.
    const unsigned __int128 n = static_cast<unsigned __int128>(unpackedSize - packedSize) * 100;
    const unsigned __int128 u = static_cast<unsigned __int128>(unpackedSize);
    unsigned __int128 q = n / u;
    const unsigned __int128 r2 = (n % u) * 2;
    // Rounds up when the remainder is over half, and on exactly half only when q is odd. Ratio(25,
    // 200): n = 17500, q = 87, r2 = 200 = u with q odd, giving 88. Ratio(3, 8): n = 500, q = 62,
    // r2 = 8 = u with q even, so it stays 62.
    if (r2 > u || (r2 == u && (q & 1) != 0)) ++q;
    // With a non-negative packed size q is at most 100, because at q = 100 the remainder is 0 and
    // no increment happens, so the value fits the byte.
    return static_cast<Byte>(q);
}

// Must stay sorted ascending by code, because ErrorMessage finds rows with std::lower_bound; a row
// out of order can hide the codes around it. Texts may repeat, as 25173 and 25179 do, and rows
// 25600 to 25602 are file-dialog filters rather than errors.
const ErrorText kErrorTable[] = {
    {25101, "64 bit header"},
    {25102, "32 bit header"},
    {25103, "Error loading unacev2.dll..."},
    {25104, "Unable to read archive file list"},
    {25106, "File is read-only"},
    {25107, "File is hidden"},
    {25108, "File is a SysFile"},
    {25110, "File is a directory"},
    {25112, "File is a VolumeID"},
    {25113, "Invalid file attribute"},
    {25114, "Bad file header"},
    {25115, "Bad offset to local header"},
    {25116, "Bad block"},
    {25120, "Bad Huffman code"},
    {25121, "Invalid code encountered"},
    {25122, "Invalid comment header"},
    {25123, "No BEGIN line"},
    {25134, "Incorrect number of bits"},
    {25135, "Broken multi-volume chain"},
    {25136, "Error writing to file"},
    {25137, "Unsupported file attrib for overwrite"},
    {25140, "Cabinets in the set do not have the same reserved space"},
    {25142, "Error closing file"},
    {25144, "Incomplete code set"},
    {25145, "Invalid commandline param(s)"},
    {25146, "Corrupt input"},
    {25150, "Error creating dir"},
    {25151, "File fails CRC check"},
    {25152, "File contains invalid decode tree"},
    {25153, "Decompression error"},
    {25154, "Error writing spanned-disk label"},
    {25155, "Disks contains neither label nor serial numbers to compare"},
    {25156, "Not enough disk space"},
    {25157, "Unable to create directory"},
    {25158, "Invalid directory"},
    {25159, "Invalid directory... defaulting to current"},
    {25160, "Disk full"},
    {25170, "is not accessible"},
    {25171, "directory is write protected"},
    {25172, "disk is write protected"},
    {25173, "EOF not found"},
    {25176, "Unexpected end of file"},
    {25177, "Unexpected end of line"},
    {25178, "EOL not found"},
    {25179, "EOF not found"},
    {25180, "Error deleting file(s)"},
    {25190, "Command exec failed"},
    {25191, "Same input and output file-names"},
    {25192, "File not found"},
    {25193, "File size different"},
    {25194, "FileSize exceeds OS's support"},
    {25210, "Warning, unknown flags"},
    {25215, "Error opening file"},
    {25216, "Error reading file or unexpected end of file"},
    {25217, "Error creating file"},
    {25218, "Header CRC error"},
    {25219, "Header ID error"},
    {25230, "Unexpected line break"},
    {25231, "Line found before 'BEGIN'"},
    {25232, "Skipped illegal char"},
    {25233, "Index out of bounds"},
    {25234, "Invalid or unsupported archive type for this operation"},
    {25235, "Invalid file name"},
    {25236, "Invalid length in send_bits"},
    {25237, "Inconsistent bit counts - gencodes"},
    {25238, "Bad lengths"},
    {25239, "Inconsistant local header"},
    {25244, "Insufficient lookahead"},
    {25245, "Maximum volumes 999"},
    {25246, "Out of memory"},
    {25247, "Out of memory while expanding memory stream"},
    {25248, "Uninitialized TMemoryStream object"},
    {25250, "Max file size exceeded"},
    {25251, "Uninitialized TFileStream object"},
    {25252, "Header not found. File may be corrupt"},
    {25257, "tslUnrar[].dll not found"},
    {25258, "tslCabinet.dll not found"},
    {25260, "tslAce.dll or tslUnace[].dll not found"},
    {25263, "tslSqx[].dll not found"},
    {25264, "tsl7z[].dll not found"},
    {25269, "Multi-Part GZIP files not supported"},
    {25270, "Too many nested dirs"},
    {25275, "Nothing to decode"},
    {25276, "Password not assigned"},
    {25277, "Password, but no encryption method"},
    {25278, "Nothing to do"},
    {25279, "Access permissions"},
    {25280, "Registry permissions denied"},
    {25281, "Required event not assigned"},
    {25282, "Required property not assigned"},
    {25286, "Open quote, but no close quote"},
    {25287, "Open paran, but no close paran"},
    {25290, "Password protected"},
    {25293, "Seek error"},
    {25294, "Ambiguous Shannon-Fano decode tree encountered"},
    {25295, "No desktop folder"},
    {25296, "Error getting SHGetSpecialFolderLocation"},
    {25297, "Error getting Shell memory allocator"},
    {25298, "Size to small"},
    {25299, "FileSize not support for this format"},
    {25303, "Illegal text for search mode"},
    {25305, "Stack overflow"},
    {25310, "Stream read/write error"},
    {25324, "Streaming not supported with this archive type"},
    {25325, "Hardware does not support high performance timing"},
    {25326, "Unsupported compression method"},
    {25327, "Unsupported password encryption"},
    {25328, "Unknown file type"},
    {25329, "Unsupported version"},
    {25350, "Error updating archive"},
    {25355, "Unknown error"},
    {25360, "Version error"},
    {25361, "User canceled"},
    {25362, "Volume is out of sequence"},
    {25363, "Requires Win32 api"},
    {25501, "Extraction of this cabinet requires first disk of set"},
    {25502, "Previous volume in set"},
    {25503, "Next volume in set"},
    {25504, "Cabinet does not belong with this set"},
    {25505, "Insert FIRST diskette of this archive set"},
    {25506, "Insert LAST disk of this archive set"},
    {25600, "All_files (*.*)|*.*"},
    {25601,
     "ALL Archives "
     "|*.ace;*.arc;*.arj;*.bh;*.bz;*.bz2;*.cab;*.enc;*.gz;*.ha;*.jar;*.lha;*.lzh;*.mim;*.pak;*.pk3;"
     "*.pk_;*.rar;*.tar;*.tbz;*.tgz;*.uue;*.uu;*.war;*.xxe;*.z;*.zip;*.zoo;*.tsl;*.7z"},
    {25602, "Executables (*.exe)"},
    {25717, "Invalid password"},
    {25722, "Password failed"},
    {25725, "Skipped File"},
    {25728, "Nothing to do"},
    {25729, "Directory does not exist... Create?"},
};
// Counted here, where the array's full definition is in scope; the header's extern declaration has
// no bound that sizeof could use.
const std::size_t kErrorTableSize = sizeof(kErrorTable) / sizeof(kErrorTable[0]);

std::string_view ErrorMessage(int code) {
    const ErrorText* end = kErrorTable + kErrorTableSize;
    // For example, code 25111 has no row: lower_bound stops at 25112, the codes differ, and the
    // call falls back.
    const ErrorText* it = std::lower_bound(kErrorTable, end, code,
                                           [](const ErrorText& e, int c) { return e.code < c; });
    if (it != end && it->code == code) return it->text;
    // The fallback recursion stops after one step because kErrUnknown (25355) has a row; without
    // that row an unknown code would recurse without end.
    return ErrorMessage(kErrUnknown);
}

// The table text is copied into a std::string for runtime_error, so what() owns its message.
E_RAISE::E_RAISE(int code) : std::runtime_error(std::string(ErrorMessage(code))), code_(code) {}
// Keeps the code but takes the caller's message in place of the table text.
E_RAISE::E_RAISE(int code, const std::string& message) : std::runtime_error(message), code_(code) {}

} // namespace orvex
