// The columns of the file list: caption, the setting that shows it, alignment, the setting
// that keeps its width, and its default width. The order is fixed.
#pragma once

#include <Qt>

#include <array>
#include <string_view>
#include <vector>

namespace orvex::app {

enum class ListColumn {
    FileName,
    DateTime,
    Packed,
    Unpacked,
    Ratio,
    Method,
    Attr,
    Folder,
    FileType,
    Crc,
    Offset,
    Encrypted,
    VolumeId,
    Comment,
};
inline constexpr int kListColumnCount = 14;

struct ListColumnInfo {
    ListColumn id;
    std::string_view caption;
    std::string_view showSetting; // empty: always shown
    Qt::Alignment alignment;
    std::string_view widthSetting;
    int defaultWidth;
};

inline constexpr std::array<ListColumnInfo, kListColumnCount> kListColumns = {{
    {ListColumn::FileName, "FileName", "", Qt::AlignLeft, "ColumnFILENAMEWidth", 150},
    {ListColumn::DateTime, "Date/Time", "", Qt::AlignHCenter, "ColumnDATETIMEWidth", 130},
    {ListColumn::Packed, "Packed", "ConfigShowPackedSize", Qt::AlignRight, "ColumnPACKEDWidth", 80},
    {ListColumn::Unpacked, "Unpacked", "ConfigShowUnpackedSize", Qt::AlignRight,
     "ColumnUNPACKEDWidth", 80},
    {ListColumn::Ratio, "Ratio", "ConfigShowRatio", Qt::AlignRight, "ColumnRATIOWidth", 80},
    {ListColumn::Method, "Method", "ConfigShowCompressionType", Qt::AlignHCenter,
     "ColumnMETHODWidth", 100},
    {ListColumn::Attr, "Attr", "ConfigShowFileAttributes", Qt::AlignLeft, "ColumnATTRWidth", 100},
    {ListColumn::Folder, "Folder", "ConfigShowFolder", Qt::AlignLeft, "ColumnFOLDERWidth", 150},
    {ListColumn::FileType, "FileType", "ConfigShowFileType", Qt::AlignLeft, "ColumnFILETYPEWidth",
     80},
    {ListColumn::Crc, "Crc", "ConfigShowCRC", Qt::AlignHCenter, "ColumnCRCWidth", 80},
    {ListColumn::Offset, "File Offset", "ConfigShowOffset", Qt::AlignRight, "ColumnOFFSETWidth",
     80},
    {ListColumn::Encrypted, "Encrypted", "ConfigShowEncrypted", Qt::AlignHCenter,
     "ColumnENCRYPTEDWidth", 80},
    {ListColumn::VolumeId, "VolumeID", "ConfigShowVolumename", Qt::AlignLeft,
     "ColumnVOLUMENAMEWidth", 100},
    {ListColumn::Comment, "File Comment", "ConfigShowComment", Qt::AlignLeft, "ColumnCOMMENTWidth",
     150},
}};

inline const ListColumnInfo& ColumnInfo(ListColumn c) {
    return kListColumns[static_cast<int>(c)];
}

} // namespace orvex::app
