#include "catalog/catalog.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <utility>

#include "engine/core/arc_vocabulary.h"
#include "engine/core/ascii.h"

namespace orvex {

namespace {

// Setup and schema, run in this order right after the connection opens. File names and
// extensions compare without regard to case (NOCASE), as the views sort and find them. Folders
// compare byte for byte: on this system "Docs\" and "docs\" are two folders, and the tree, a
// folder view and its totals must show what a command on that folder acts on. The columns the
// views filter, order and join on are indexed. (The extension column of zipdata has no index:
// no view looks rows up by it, and the one query over it, the distinct extensions at the end
// of a listing, is no faster with it than the cost of keeping it.) The database lives in memory and
// is rebuilt from the archive at every listing, so it keeps no journal on disk and never syncs.
constexpr std::array<std::string_view, 8> kSetup = {
    "PRAGMA cache_size=200000",
    "PRAGMA synchronous=OFF",
    "PRAGMA case_sensitive_like=OFF",
    "CREATE TABLE zipdata(filename TEXT COLLATE NOCASE,datetime real,packed INTEGER,"
    "unpacked INTEGER,ratio INTEGER,method TEXT,attr TEXT,folder TEXT,crc TEXT,"
    "offset INTEGER,encrypted TEXT,volumeid TEXT,comment TEXT,fileextension TEXT,"
    "dindex INTEGER)",
    "CREATE INDEX indfolder ON zipdata(folder ASC);",
    "CREATE INDEX indfile ON zipdata(filename ASC);",
    "CREATE TABLE zipext(fextension TEXT COLLATE NOCASE,iconid INTEGER,filetype TEXT)",
    "CREATE INDEX indextb  ON zipext(fextension ASC);",
};

// A listing loads every row in one transaction. Keeping the indexes up to date row by row
// costs several times the insert itself, so the indexes of zipdata are dropped inside the
// transaction and built again from the loaded rows (one sort each) before it commits. A
// transaction that fails rolls the drops back with everything else.
constexpr std::array<std::string_view, 2> kDropDataIndexes = {
    "DROP INDEX IF EXISTS indfolder",
    "DROP INDEX IF EXISTS indfile",
};
// The folder index serves the tree and every folder view, so it is built with the listing.
// The name index only orders views over the whole catalog (all files, Find) by name; it is
// built the first time such a view asks for it.
constexpr std::array<std::string_view, 1> kCreateDataIndexes = {
    "CREATE INDEX IF NOT EXISTS indfolder ON zipdata(folder ASC)",
};
constexpr std::string_view kCreateNameIndex =
    "CREATE INDEX IF NOT EXISTS indfile ON zipdata(filename ASC)";

constexpr std::string_view kInsert =
    "INSERT INTO zipdata(filename,datetime,packed,unpacked,ratio,method,attr,folder,crc,offset,"
    "encrypted,volumeid,comment,fileextension,dindex)VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

// The columns of CatalogRow, in its order; zipext's columns come from the left join.
constexpr std::string_view kRowColumns =
    "SELECT zipdata.rowid,filename,datetime,packed,unpacked,ratio,method,attr,folder,crc,"
    "offset,encrypted,volumeid,comment,fileextension,iconid,filetype,dindex "
    "FROM zipdata LEFT JOIN zipext ON zipdata.fileextension=zipext.fextension";

// total() sums as a double and never fails; SUM() raises an overflow error when sizes from a
// damaged archive add up past 64 bits. Sums below 2^53 are exact either way.
constexpr std::string_view kTotals = "SELECT count(*),total(packed),total(unpacked) FROM zipdata";

// Attaching a database file would let a statement reach beyond the catalog; the catalog
// never needs it, so the authorizer refuses it outright.
int Authorizer(void*, int action, const char*, const char*, const char*, const char*) {
    return action == SQLITE_ATTACH || action == SQLITE_DETACH ? SQLITE_DENY : SQLITE_OK;
}

bool IsBlank(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ';') return false;
    return true;
}

// Find's date bounds are widened by this many days on each side, so that an entry dated
// exactly at a bound is found even when the bound went through a conversion that moved it by a
// rounding step.
constexpr double kDateSlack = 0.000000001;

// The LIKE pattern of a Find pattern: "*" is the user's wildcard for any run of characters.
std::string LikePattern(std::string_view pattern) {
    std::string like(pattern);
    for (char& ch : like)
        if (ch == '*') ch = '%';
    return like;
}

CatalogRow ReadRow(const CatalogStatement& st) {
    CatalogRow r;
    r.rowId = st.Int(0);
    r.filename = st.Text(1);
    r.datetime = st.Real(2);
    r.packed = st.Int(3);
    r.unpacked = st.Int(4);
    r.ratio = static_cast<int>(st.Int(5));
    r.method = st.Text(6);
    r.attr = st.Text(7);
    r.folder = st.Text(8);
    r.crc = st.Text(9);
    r.offset = st.Int(10);
    r.encrypted = st.Text(11);
    r.volumeid = st.Text(12);
    r.comment = st.Text(13);
    r.fileextension = st.Text(14);
    r.iconId = st.IsNull(15) ? -1 : static_cast<int>(st.Int(15));
    if (!st.IsNull(16)) r.fileType = st.Text(16);
    r.dindex = static_cast<int>(st.Int(17));
    return r;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CatalogStatement

CatalogStatement::~CatalogStatement() {
    Finalize();
}

CatalogStatement::CatalogStatement(CatalogStatement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

CatalogStatement& CatalogStatement::operator=(CatalogStatement&& other) noexcept {
    if (this != &other) {
        Finalize();
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

void CatalogStatement::Finalize() {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = nullptr;
}

static void CheckBind(sqlite3* db, int rc) {
    if (rc != SQLITE_OK) throw CatalogError(rc, sqlite3_errmsg(db));
}

CatalogStatement& CatalogStatement::Bind(int index, std::string_view text) {
    // A non-null pointer for empty text stores an empty text value, never NULL.
    CheckBind(db_, sqlite3_bind_text64(stmt_, index, text.empty() ? "" : text.data(), text.size(),
                                       SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

CatalogStatement& CatalogStatement::BindRef(int index, std::string_view text) {
    CheckBind(db_, sqlite3_bind_text64(stmt_, index, text.empty() ? "" : text.data(), text.size(),
                                       SQLITE_STATIC, SQLITE_UTF8));
    return *this;
}

CatalogStatement& CatalogStatement::Bind(int index, Int64 value) {
    CheckBind(db_, sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

CatalogStatement& CatalogStatement::Bind(int index, double value) {
    CheckBind(db_, sqlite3_bind_double(stmt_, index, value));
    return *this;
}

CatalogStatement& CatalogStatement::BindNull(int index) {
    CheckBind(db_, sqlite3_bind_null(stmt_, index));
    return *this;
}

bool CatalogStatement::Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Fetch the message before the reset, which may change it.
    const std::string message = sqlite3_errmsg(db_);
    sqlite3_reset(stmt_);
    throw CatalogError(rc, message);
}

void CatalogStatement::Reset() {
    sqlite3_reset(stmt_);
}

int CatalogStatement::ColumnCount() const {
    return sqlite3_column_count(stmt_);
}

bool CatalogStatement::IsNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Int64 CatalogStatement::Int(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

double CatalogStatement::Real(int column) const {
    return sqlite3_column_double(stmt_, column);
}

std::string CatalogStatement::Text(int column) const {
    const auto* p = sqlite3_column_text(stmt_, column);
    const int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
             : std::string();
}

// ---------------------------------------------------------------------------------------------
// Helpers

SortOrder SortOrderFromSetting(int value) {
    return value >= 2 && value <= 6 ? static_cast<SortOrder>(value) : SortOrder::Archive;
}

SplitName SplitEntryName(std::string_view name) {
    SplitName s;
    const std::size_t slash = name.rfind('\\');
    if (slash == std::string_view::npos) {
        s.filename = name;
    } else {
        s.folder = name.substr(0, slash + 1);
        s.filename = name.substr(slash + 1);
    }
    const std::size_t dot = s.filename.rfind('.');
    if (dot != std::string::npos) {
        s.extension = s.filename.substr(dot);
        AsciiLowerInPlace(s.extension);
    }
    return s;
}

std::string CrcText(DWord crc) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(crc));
    return buf;
}

// ---------------------------------------------------------------------------------------------
// Catalog

Catalog::Catalog() {
    const int rc =
        sqlite3_open_v2(":memory:", &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw CatalogError(rc, message);
    }
    try {
        // "text" in double quotes must never turn into a string value.
        Check(sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr));
        Check(sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr));
        sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
        for (std::string_view sql : kSetup)
            Execute(sql);
        // Installed after the schema so that no statement of ours is ever refused by it.
        Check(sqlite3_set_authorizer(db_, Authorizer, nullptr));
    } catch (...) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw;
    }
}

Catalog::~Catalog() {
    insert_ = CatalogStatement();
    rowById_ = CatalogStatement();
    if (db_) sqlite3_close_v2(db_);
}

void Catalog::Check(int rc) {
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
    throw CatalogError(rc, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
}

CatalogStatement Catalog::Prepare(std::string_view sql) {
    if (!db_) throw CatalogError(SQLITE_MISUSE, "catalog is closed");
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    Check(sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail));
    CatalogStatement st(db_, stmt);
    if (!stmt) throw CatalogError(SQLITE_MISUSE, "empty statement");
    const std::size_t used = static_cast<std::size_t>(tail - sql.data());
    if (!IsBlank(sql.substr(used)))
        throw CatalogError(SQLITE_MISUSE, "more than one statement in one text");
    return st;
}

void Catalog::Execute(std::string_view sql) {
    CatalogStatement st = Prepare(sql);
    while (st.Step()) {
    }
}

void Catalog::Clear() {
    Execute("Delete from zipdata");
    Execute("Delete from zipext");
}

void Catalog::Close() noexcept {
    if (!db_) return;
    insert_ = CatalogStatement();
    rowById_ = CatalogStatement();
    try {
        Execute("delete from zipdata");
        Execute("delete from zipext");
    } catch (const CatalogError&) {
        return;
    }
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

void Catalog::BeginListing() {
    if (InListing()) throw CatalogError(SQLITE_MISUSE, "a listing is already running");
    entriesRead_ = 0;
    insert_ = Prepare(kInsert);
    try {
        Execute("BEGIN TRANSACTION");
        for (std::string_view sql : kDropDataIndexes)
            Execute(sql);
    } catch (...) {
        insert_ = CatalogStatement();
        if (sqlite3_get_autocommit(db_) == 0)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

namespace {

// ASCII lower case of an extension into buf (reused, so no allocation once it has grown).
std::string_view LowerInto(std::string& buf, std::string_view s) {
    buf.assign(s);
    AsciiLowerInPlace(buf);
    return buf;
}

} // namespace

void Catalog::AddEntry(const TCurrentEntry& entry, Int64 offset, int fileIndex,
                       std::string_view attrLetters) {
    if (!InListing()) throw CatalogError(SQLITE_MISUSE, "no listing is running");
    // The parts of the name as views into it (SplitEntryName's rules, without copies).
    const std::string_view full = entry.FileName;
    const std::size_t slash = full.rfind('\\');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : full.substr(0, slash + 1);
    const std::string_view filename =
        slash == std::string_view::npos ? full : full.substr(slash + 1);
    const std::size_t dot = filename.rfind('.');
    const std::string_view extension = dot == std::string_view::npos
                                           ? std::string_view()
                                           : LowerInto(extBuf_, filename.substr(dot));

    attrBuf_.assign(attrLetters);
    attrBuf_ += " (";
    char digits[24];
    const int n =
        std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(entry.ExternalAttr));
    attrBuf_.append(digits, static_cast<std::size_t>(n));
    attrBuf_ += ')';

    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(entry.CRC));

    // Every text bound here lives until the row is written below.
    CatalogStatement& st = insert_;
    st.BindRef(1, filename)
        .Bind(2, static_cast<double>(entry.Date))
        .Bind(3, entry.PackedSize)
        .Bind(4, entry.UnpackedSize)
        .Bind(5, static_cast<int>(entry.Ratio))
        .BindRef(6, entry.sCompressionMethod)
        .BindRef(7, attrBuf_)
        .BindRef(8, folder)
        .BindRef(9, std::string_view(crc, 8))
        .Bind(10, offset)
        .BindRef(11, EncryptionMethodText(entry.EncryptionMethod))
        .BindRef(12, entry.VolumeName)
        .BindRef(13, entry.FileComment)
        .BindRef(14, extension)
        .Bind(15, fileIndex);
    st.Step(); // throws on failure, with the statement already reset
    st.Reset();
    ++entriesRead_;
}

void Catalog::EndListing() {
    if (!InListing()) return;
    // A failure that ended the transaction on its own leaves nothing to commit (and took the
    // dropped indexes back with it).
    const bool inTransaction = sqlite3_get_autocommit(db_) == 0;
    insert_ = CatalogStatement();
    if (inTransaction) {
        for (std::string_view sql : kCreateDataIndexes)
            Execute(sql);
        Execute("COMMIT");
    }
    Execute("INSERT INTO zipext(fextension,iconid) SELECT distinct(fileextension),-1 from zipdata");
}

std::vector<std::string> Catalog::Folders() {
    std::vector<std::string> out;
    // Distinct byte for byte; shown in case-insensitive order, case variants of one name next
    // to each other in byte order.
    CatalogStatement st = Prepare("SELECT distinct(folder) FROM zipdata "
                                  "ORDER BY folder COLLATE NOCASE,folder COLLATE BINARY");
    while (st.Step())
        out.push_back(st.Text(0));
    return out;
}

std::string Catalog::ViewWhere(const ViewFilter& filter) const {
    // Directory entries (an empty file name) are shown as the folders they name, never as
    // rows of their own, and are not counted among the files.
    switch (filter.kind) {
    case ViewFilter::Kind::Folder:
        return " WHERE ((folder = ?1) OR (folder = ?2)) AND (filename <> '')";
    case ViewFilter::Kind::Find: {
        // Parameters keep their numbers whether or not the name condition is present.
        std::string where = " WHERE (filename <> '') AND ";
        if (!filter.find.pattern.empty()) where += "(filename LIKE ?1) AND ";
        where += filter.find.comparison == FindCriteria::SizeComparison::AtMost
                     ? "(unpacked <= ?2)"
                     : "(unpacked >= ?2)";
        where += " AND (datetime >= ?3) AND (datetime <= ?4)";
        return where;
    }
    case ViewFilter::Kind::All:
        break;
    }
    return " WHERE (filename <> '')";
}

void Catalog::BindView(CatalogStatement& st, const ViewFilter& filter) {
    switch (filter.kind) {
    case ViewFilter::Kind::Folder:
        st.Bind(1, filter.folder);
        st.Bind(2, "\\" + filter.folder);
        break;
    case ViewFilter::Kind::Find: {
        const FindCriteria& f = filter.find;
        if (!f.pattern.empty()) st.Bind(1, LikePattern(f.pattern));
        const Int64 kb = std::clamp<Int64>(f.sizeKb, 0, FindCriteria::kMaxSizeKb);
        st.Bind(2, kb * 1024);
        st.Bind(3, static_cast<double>(f.dateFrom) - kDateSlack);
        st.Bind(4, static_cast<double>(f.dateTo) + kDateSlack);
        break;
    }
    case ViewFilter::Kind::All:
        break;
    }
}

namespace {
Int64 SaturatedSize(double v) {
    if (!(v > 0)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<Int64>::max();
    return static_cast<Int64>(v);
}
} // namespace

CatalogTotals Catalog::Totals() {
    return Totals(ViewFilter::AllEntries());
}

CatalogTotals Catalog::Totals(const ViewFilter& filter) {
    CatalogStatement st = Prepare(std::string(kTotals) + ViewWhere(filter));
    BindView(st, filter);
    CatalogTotals t;
    if (st.Step()) {
        t.count = st.Int(0);
        t.packed = SaturatedSize(st.Real(1));
        t.unpacked = SaturatedSize(st.Real(2));
    }
    return t;
}

std::vector<Int64> Catalog::RowIds(const ViewFilter& filter, SortOrder order) {
    const std::string where = ViewWhere(filter);
    std::vector<Int64> ids;

    if (order == SortOrder::Archive || order == SortOrder::FileName) {
        // Archive order is row order; the name order comes from the NOCASE index on
        // filename, whose entries end in the rowid, so ties stay in archive order. A folder
        // view is found through the folder index and sorted; the others walk the name index.
        if (order == SortOrder::FileName && filter.kind != ViewFilter::Kind::Folder && !InListing())
            Execute(kCreateNameIndex);
        CatalogStatement st =
            Prepare("SELECT zipdata.rowid FROM zipdata" + where +
                    (order == SortOrder::FileName ? " ORDER BY filename,zipdata.rowid"
                                                  : " ORDER BY zipdata.rowid"));
        BindView(st, filter);
        while (st.Step())
            ids.push_back(st.Int(0));
        return ids;
    }

    // Sizes and dates: read (row, key) in archive order and sort stably, so ties keep archive
    // order in both directions. A NULL date sorts first ascending and last descending, as it
    // does in the database; sizes are never NULL.
    const bool bySize = order == SortOrder::UnpackedAsc || order == SortOrder::UnpackedDesc;
    const bool descending = order == SortOrder::UnpackedDesc || order == SortOrder::DateDesc;
    struct Keyed {
        Int64 rowId;
        double date;
        Int64 size;
    };
    std::vector<Keyed> rows;
    CatalogStatement st =
        Prepare(std::string("SELECT zipdata.rowid,") + (bySize ? "unpacked" : "datetime") +
                " FROM zipdata" + where + " ORDER BY zipdata.rowid");
    BindView(st, filter);
    while (st.Step()) {
        Keyed k{st.Int(0), 0.0, 0};
        if (bySize)
            k.size = st.Int(1);
        else
            k.date = st.IsNull(1) ? -std::numeric_limits<double>::infinity() : st.Real(1);
        rows.push_back(k);
    }
    auto less = [bySize](const Keyed& a, const Keyed& b) {
        return bySize ? a.size < b.size : a.date < b.date;
    };
    if (descending)
        std::stable_sort(rows.begin(), rows.end(),
                         [&less](const Keyed& a, const Keyed& b) { return less(b, a); });
    else
        std::stable_sort(rows.begin(), rows.end(), less);
    ids.reserve(rows.size());
    for (const Keyed& k : rows)
        ids.push_back(k.rowId);
    return ids;
}

std::optional<DateRange> Catalog::EntryDateRange() {
    CatalogStatement st = Prepare("SELECT MIN(datetime),MAX(datetime) FROM zipdata");
    if (!st.Step() || st.IsNull(0) || st.IsNull(1)) return std::nullopt;
    return DateRange{st.Real(0), st.Real(1)};
}

std::optional<CatalogRow> Catalog::Row(Int64 rowId) {
    if (!rowById_.Valid()) rowById_ = Prepare(std::string(kRowColumns) + " WHERE zipdata.rowid=?");
    rowById_.Reset();
    rowById_.Bind(1, rowId);
    std::optional<CatalogRow> row;
    if (rowById_.Step()) row = ReadRow(rowById_);
    rowById_.Reset();
    return row;
}

std::optional<CatalogRow> Catalog::RowByIndex(int dindex) {
    CatalogStatement st = Prepare(std::string(kRowColumns) +
                                  " WHERE zipdata.dindex=? ORDER BY zipdata.rowid LIMIT 1");
    st.Bind(1, dindex);
    if (st.Step()) return ReadRow(st);
    return std::nullopt;
}

std::optional<Int64> Catalog::FindEntry(std::string_view fullPath) {
    // The concatenation has no collation of its own; BINARY makes the match literal.
    CatalogStatement st = Prepare("SELECT rowid FROM zipdata WHERE (folder || filename) = ?1 "
                                  "COLLATE BINARY ORDER BY rowid LIMIT 1");
    st.Bind(1, fullPath);
    if (st.Step()) return st.Int(0);
    return std::nullopt;
}

std::vector<std::string> Catalog::EntriesUnder(std::string_view folderPath) {
    // Everything lies below the root. (substr of an empty BLOB is NULL, so the empty prefix
    // cannot go through the comparison below.)
    if (folderPath.empty()) {
        CatalogStatement all = Prepare("SELECT folder || filename FROM zipdata ORDER BY rowid");
        std::vector<std::string> out;
        while (all.Step())
            out.push_back(all.Text(0));
        return out;
    }
    // Compared as bytes (BLOB), so the prefix is literal whatever the text holds: case,
    // wildcard characters, bytes that are not UTF-8, even NUL.
    CatalogStatement st =
        Prepare("SELECT folder || filename FROM zipdata "
                "WHERE substr(CAST(folder || filename AS BLOB),1,length(CAST(?1 AS BLOB))) = "
                "CAST(?1 AS BLOB) "
                "OR substr(CAST(folder || filename AS BLOB),1,length(CAST(?2 AS BLOB))) = "
                "CAST(?2 AS BLOB) ORDER BY rowid");
    st.Bind(1, folderPath);
    st.Bind(2, "\\" + std::string(folderPath));
    std::vector<std::string> out;
    while (st.Step())
        out.push_back(st.Text(0));
    return out;
}

void Catalog::SetExtensionInfo(std::string_view extension, int iconId, std::string_view typeName) {
    CatalogStatement st =
        Prepare("UPDATE zipext SET iconid = ?1,filetype = ?2 where fextension = ?3");
    st.Bind(1, iconId).Bind(2, typeName).Bind(3, extension);
    st.Step();
}

void Catalog::SetEntryComment(int dindex, std::string_view comment) {
    CatalogStatement st = Prepare("UPDATE zipdata SET comment = ?1 WHERE dindex = ?2");
    st.Bind(1, comment).Bind(2, dindex);
    st.Step();
}

} // namespace orvex
