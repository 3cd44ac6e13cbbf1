// Persistent settings: one INI file per user ($XDG_CONFIG_HOME/Orvex/Orvex.conf), keyed by
// the value names the program has always used ("MainLeft", "ConfigShowCRC" ...).
#pragma once

#include <QRect>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "app/list_columns.h"

namespace orvex::app {

// Typed access to the settings file. A value that is missing or does not parse as its type
// reads as absent, so the default stays in force.
class SettingsStore {
public:
    explicit SettingsStore(const QString& path);
    // $XDG_CONFIG_HOME/Orvex/Orvex.conf, with ~/.config when the variable is unset or empty.
    static QString DefaultPath();

    std::optional<int> Int(std::string_view name) const;
    std::optional<bool> Bool(std::string_view name) const;
    std::optional<QString> Text(std::string_view name) const;
    void SetInt(std::string_view name, int value);
    void SetBool(std::string_view name, bool value);
    void SetText(std::string_view name, const QString& value);
    // Writes pending changes to disk; false when the file could not be written.
    bool Sync();
    QString Path() const { return settings_->fileName(); }

private:
    std::unique_ptr<QSettings> settings_;
};

struct AppSettings {
    // Window placement in normal state; absent values keep the window's designed bounds.
    std::optional<int> mainLeft, mainTop, mainWidth, mainHeight;
    bool mainMaximized = false;         // "MainWidowState" 1
    int treePanelWidth = 200;           // "FrmTreeListPanelWidth", at least 100
    std::optional<bool> mainFolderShow; // absent: the tree starts hidden
    int listViewStyle = 3;              // 1 Icon, 2 List, 3 Report, 4 Small Icon
    std::array<bool, kListColumnCount> showColumn{};
    bool gridLines = false;
    bool showArchiveNotes = true;
    int gridSortOrder = 1;
    bool openExtractFolder = true;
    bool useExtractFolder = false;
    QString extractFolder;
    QString lastExtractFolder;  // the destination of the last extraction
    QStringList recentArchives; // recently opened archives, newest first
    bool extractOpenExplorer = true;
    bool useTempFolder = true;
    QString tempFolder;
    // The code page (an iconv name such as CP932) for entry names that declare none; empty:
    // the OEM and ANSI defaults.
    QString nameCodePage;
    // A TAR inside a gzip, bzip2 or compress file is listed and extracted as its members; off:
    // as the one compressed file it is (extracting that file then asks whether to unpack it).
    bool tarMembers = true;
    int newArchiveListType = 0;
    // The New Archive dialog's size and folder-tree width (0: not saved yet).
    int newArchiveWidth = 0;
    int newArchiveHeight = 0;
    int newArchiveTreeWidth = 0;
    bool runFileWarning = true;
    bool fmTranslateOemChar = false;
    bool fmIncludeHidden = false;
    bool fmIncludeEmptyDir = false;
    bool fmResetDates = false;
    std::array<int, kListColumnCount> columnWidth{};
    bool hideMainToolbar = false;

    AppSettings(); // the defaults

    bool ColumnShown(ListColumn c) const { return showColumn[static_cast<int>(c)]; }
    int& Width(ListColumn c) { return columnWidth[static_cast<int>(c)]; }
    int Width(ListColumn c) const { return columnWidth[static_cast<int>(c)]; }
};

// Reads every value that exists over the defaults, then applies the two load rules: a tree
// width under 100 becomes 100, and an own temporary folder that is switched on but empty
// switches back to the system temporary folder.
AppSettings LoadSettings(const SettingsStore& store);

// What the window knows at close beyond the settings themselves.
struct CloseState {
    bool normalState = true; // neither minimized nor maximized: placement is written
    bool maximized = false;
    bool treePanelShown = false;                       // the folder panel is 16 pixels or wider
    std::array<bool, kListColumnCount> columnInList{}; // widths of other columns are kept
};

// Writes every setting, in the order the program always has. Placement only in normal state;
// the tree width only when above 100; folders trimmed.
void SaveSettings(SettingsStore& store, const AppSettings& s, const CloseState& state);

// Writes only the placement, as every move of the window does.
void SavePlacement(SettingsStore& store, const QRect& normalGeometry);

} // namespace orvex::app
