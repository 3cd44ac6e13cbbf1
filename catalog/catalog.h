// The catalog: an in-memory SQLite database holding one row per entry of the open archive.
// Every view of the archive (folder tree, file list, totals, reports) is a query over it.
//
// Safety: no statement ever contains text taken from an archive or from the user. Every value
// is a bound parameter, every statement text is a single statement, double-quoted string
// literals are switched off and attaching other databases is refused, so an entry named
// `x";DELETE FROM zipdata;--` is only ever a name.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/tslConsts.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orvex {

// A failing catalog statement; the text is the library's message for the connection.
class CatalogError : public std::runtime_error {
public:
    CatalogError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int Code() const { return code_; }

private:
    int code_;
};

// One prepared statement: bind values (1-based), step, read columns (0-based). Text in and
// out is UTF-8. Finalized when destroyed.
class CatalogStatement {
public:
    CatalogStatement() = default;
    CatalogStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    ~CatalogStatement();
    CatalogStatement(const CatalogStatement&) = delete;
    CatalogStatement& operator=(const CatalogStatement&) = delete;
    CatalogStatement(CatalogStatement&& other) noexcept;
    CatalogStatement& operator=(CatalogStatement&& other) noexcept;

    CatalogStatement& Bind(int index, std::string_view text);
    // Binds text without copying it: it must stay unchanged until the statement has run.
    CatalogStatement& BindRef(int index, std::string_view text);
    CatalogStatement& Bind(int index, Int64 value);
    CatalogStatement& Bind(int index, int value) { return Bind(index, static_cast<Int64>(value)); }
    CatalogStatement& Bind(int index, double value);
    CatalogStatement& BindNull(int index);

    // Runs the statement to its next row: true with a row, false when done. Throws
    // CatalogError on failure.
    bool Step();
    // Makes the statement ready to run again; bindings stay.
    void Reset();

    int ColumnCount() const;
    bool IsNull(int column) const;
    Int64 Int(int column) const;
    double Real(int column) const;
    std::string Text(int column) const;

    bool Valid() const { return stmt_ != nullptr; }

private:
    void Finalize();
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// Sort orders of the file list and the reports ("ConfigGridSortOrder"). Any other value means
// archive order.
enum class SortOrder : int {
    Archive = 1,
    FileName = 2,
    UnpackedAsc = 3,
    UnpackedDesc = 4,
    DateAsc = 5,
    DateDesc = 6,
};
SortOrder SortOrderFromSetting(int value);

// What Find looks for anywhere in the archive. The criteria are kept as values and reach the
// query only as bound parameters, so no pattern can change what the statement does.
struct FindCriteria {
    enum class SizeComparison {
        AtLeast, // "greater": unpacked size >= the bound
        AtMost,  // "Less": unpacked size <= the bound
    };
    // Matched against the entry's file name (not its folder), ASCII letter case ignored. "*"
    // matches any run of characters; "%" and "_" keep their LIKE meaning (any run, any one
    // character); "?" is an ordinary character. Empty: every name.
    std::string pattern;
    SizeComparison comparison = SizeComparison::AtLeast;
    // Bound on the unpacked size in units of 1024 bytes (0..kMaxSizeKb).
    Int64 sizeKb = 0;
    // Entries dated from dateFrom to dateTo, both included.
    TDateTime dateFrom = 0;
    TDateTime dateTo = 0;

    static constexpr Int64 kMaxSizeKb = 999999999;
    bool operator==(const FindCriteria&) const = default;
};

// Which entries a list view shows.
struct ViewFilter {
    enum class Kind {
        Folder, // the entries of one folder of the tree
        All,    // every entry of the archive
        Find,   // the entries matching FindCriteria
    };
    Kind kind = Kind::Folder;
    // For Folder: the node path ("" for the root, "docs\img\" below it). Entries stored with
    // and without a leading backslash both belong to the folder; letter case counts ("Docs\"
    // and "docs\" are two folders), as it does for the commands run on the folder.
    std::string folder;
    // For Find.
    FindCriteria find;

    static ViewFilter OfFolder(std::string path) { return {Kind::Folder, std::move(path), {}}; }
    static ViewFilter AllEntries() { return {Kind::All, {}, {}}; }
    static ViewFilter Found(FindCriteria criteria) { return {Kind::Find, {}, std::move(criteria)}; }
};

// The date range of the catalog's entries (for the Find dialog's pickers).
struct DateRange {
    TDateTime low = 0;
    TDateTime high = 0;
};

struct CatalogTotals {
    Int64 count = 0;
    Int64 packed = 0;
    Int64 unpacked = 0;
    bool operator==(const CatalogTotals&) const = default;
};

// One catalog row as the views read it, joined with its extension's cached icon and type.
struct CatalogRow {
    Int64 rowId = 0;
    std::string filename;
    TDateTime datetime = 0;
    Int64 packed = 0;
    Int64 unpacked = 0;
    int ratio = 0;
    std::string method;
    std::string attr;
    std::string folder;
    std::string crc;
    Int64 offset = 0;
    std::string encrypted;
    std::string volumeid;
    std::string comment;
    std::string fileextension;
    int iconId = -1;                     // -1: the extension is not resolved yet
    std::optional<std::string> fileType; // empty until resolved
    int dindex = 0;

    // The entry's name as stored in the archive: folder part and file name.
    std::string FullPath() const { return folder + filename; }
    // A directory entry stores its whole path in `folder` and an empty file name.
    bool IsDirectoryEntry() const { return filename.empty(); }
};

// Parts of an entry name as the catalog stores them. Names use "\" as their only separator;
// ":" is an ordinary character.
struct SplitName {
    std::string folder;    // up to and including the last "\"; empty when there is none
    std::string filename;  // after the last "\"
    std::string extension; // from the last "." of filename, lower-cased (ASCII); may be empty
};
SplitName SplitEntryName(std::string_view name);

// The 32-bit CRC as 8 upper-case hexadecimal digits.
std::string CrcText(DWord crc);

class Catalog {
public:
    // Opens the in-memory database, sets it up and creates the schema. Throws CatalogError.
    Catalog();
    ~Catalog();
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;

    bool IsOpen() const { return db_ != nullptr; }

    // Runs one fixed statement (no values, no second statement in the text). Throws.
    void Execute(std::string_view sql);
    // Prepares one statement for binding and stepping. Text after the first statement is
    // refused, so a statement can never carry a second one. Throws.
    CatalogStatement Prepare(std::string_view sql);

    // Empties both tables. Throws.
    void Clear();
    // Shutdown: empties both tables and closes the connection; a failing delete leaves the
    // connection open (it is then closed when the object goes). Never throws.
    void Close() noexcept;

    // ---- one listing: BeginListing, AddEntry per entry, EndListing ----
    void BeginListing();
    // Adds one entry reported by the directory reader. attrLetters is the engine's attribute
    // text for the entry ("a____", "-rwxr-xr-x" ...); the catalog appends the numeric value.
    // Throws CatalogError; the rows added before stay in the open transaction.
    void AddEntry(const TCurrentEntry& entry, Int64 offset, int fileIndex,
                  std::string_view attrLetters);
    // Commits what was added, ends the listing and creates one unresolved zipext row per
    // distinct extension. Safe to call after a failed AddEntry.
    void EndListing();
    bool InListing() const { return insert_.Valid(); }
    // Rows added since the listing began.
    int EntriesRead() const { return entriesRead_; }

    // ---- queries of the views ----
    // Distinct folder texts (case-sensitive), empty one included; ordered case-insensitively,
    // texts that differ only in case in byte order.
    std::vector<std::string> Folders();
    CatalogTotals Totals();
    CatalogTotals Totals(const ViewFilter& filter);
    // The row ids a view shows, in the given order (ties in archive order). Sorting by size or
    // date is done here on (row, key) pairs: the catalog has no index on those columns, and
    // sorting a million pairs in memory is several times faster than the database's sorter.
    std::vector<Int64> RowIds(const ViewFilter& filter, SortOrder order);
    // Oldest and newest entry date; empty when the catalog holds no dated entry.
    std::optional<DateRange> EntryDateRange();
    std::optional<CatalogRow> Row(Int64 rowId);
    std::optional<CatalogRow> RowByIndex(int dindex);
    // The row of an entry by its full stored name, matched literally (case and all).
    std::optional<Int64> FindEntry(std::string_view fullPath);
    // Full stored names of every entry at or below a folder: the stored name begins with
    // folderPath or with "\" followed by folderPath, literally and case-sensitively.
    // Directory entries are included. Archive order.
    std::vector<std::string> EntriesUnder(std::string_view folderPath);

    // Stores the icon key and type name of one extension (for every row that has it).
    void SetExtensionInfo(std::string_view extension, int iconId, std::string_view typeName);
    // Replaces the stored comment of the entry with the given dindex.
    void SetEntryComment(int dindex, std::string_view comment);

private:
    void Check(int rc);
    std::string ViewWhere(const ViewFilter& filter) const;
    static void BindView(CatalogStatement& st, const ViewFilter& filter);

    sqlite3* db_ = nullptr;
    CatalogStatement insert_;
    CatalogStatement rowById_;
    int entriesRead_ = 0;
    std::string attrBuf_; // reused by AddEntry, so that adding a row allocates nothing
    std::string extBuf_;
};

} // namespace orvex
