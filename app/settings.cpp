#include "app/settings.h"

#include <QDir>
#include <QStandardPaths>

namespace orvex::app {

namespace {

QString Key(std::string_view name) {
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// The boolean settings in the order they are written at close, bound to their fields.
struct BoolSetting {
    std::string_view name;
    bool AppSettings::*field;
};
constexpr BoolSetting kBoolsAfterColumns[] = {
    {"ConfigOpenExtractFolder", &AppSettings::openExtractFolder},
    {"ConfigGridLines", &AppSettings::gridLines},
    {"ConfigUseExtractFolder", &AppSettings::useExtractFolder},
    {"ConfigShowArchiveNotes", &AppSettings::showArchiveNotes},
    {"ConfigUseTempFolder", &AppSettings::useTempFolder},
    {"ConfigExtractOpenExplorer", &AppSettings::extractOpenExplorer},
};
constexpr BoolSetting kFileManagerBools[] = {
    {"FMTranslateOEMCharCheck", &AppSettings::fmTranslateOemChar},
    {"FMResetDates", &AppSettings::fmResetDates},
    {"FMIncludeHiddenCheck", &AppSettings::fmIncludeHidden},
    {"FMIncludeEmptyDirCheck", &AppSettings::fmIncludeEmptyDir},
    {"ConfigRunFileWarning", &AppSettings::runFileWarning},
};

} // namespace

SettingsStore::SettingsStore(const QString& path)
    : settings_(std::make_unique<QSettings>(path, QSettings::IniFormat)) {}

QString SettingsStore::DefaultPath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty()) base = QDir::homePath() + QLatin1String("/.config");
    return base + QLatin1String("/Orvex/Orvex.conf");
}

std::optional<int> SettingsStore::Int(std::string_view name) const {
    const QVariant v = settings_->value(Key(name));
    if (!v.isValid()) return std::nullopt;
    bool ok = false;
    const int i = v.toString().trimmed().toInt(&ok);
    return ok ? std::optional<int>(i) : std::nullopt;
}

std::optional<bool> SettingsStore::Bool(std::string_view name) const {
    const QVariant v = settings_->value(Key(name));
    if (!v.isValid()) return std::nullopt;
    const QString t = v.toString().trimmed().toLower();
    if (t == QLatin1String("true") || t == QLatin1String("1")) return true;
    if (t == QLatin1String("false") || t == QLatin1String("0")) return false;
    return std::nullopt;
}

std::optional<QString> SettingsStore::Text(std::string_view name) const {
    const QVariant v = settings_->value(Key(name));
    if (!v.isValid()) return std::nullopt;
    return v.toString();
}

void SettingsStore::SetInt(std::string_view name, int value) {
    settings_->setValue(Key(name), value);
}

void SettingsStore::SetBool(std::string_view name, bool value) {
    settings_->setValue(Key(name), value);
}

void SettingsStore::SetText(std::string_view name, const QString& value) {
    settings_->setValue(Key(name), value);
}

bool SettingsStore::Sync() {
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

AppSettings::AppSettings() {
    static constexpr bool kShown[kListColumnCount] = {
        true,  true,         // FileName, Date/Time: always
        true,  true,  true,  // Packed, Unpacked, Ratio
        false, false,        // Method, Attr
        true,                // Folder
        false, false, false, // FileType, Crc, File Offset
        true,                // Encrypted
        false,               // VolumeID
        true,                // File Comment
    };
    for (int i = 0; i < kListColumnCount; ++i) {
        showColumn[i] = kShown[i];
        columnWidth[i] = kListColumns[i].defaultWidth;
    }
}

AppSettings LoadSettings(const SettingsStore& store) {
    AppSettings s;
    s.mainLeft = store.Int("MainLeft");
    s.mainTop = store.Int("MainTop");
    s.mainWidth = store.Int("MainWidth");
    s.mainHeight = store.Int("MainHeight");
    s.mainMaximized = store.Int("MainWidowState").value_or(0) == 1;
    s.treePanelWidth = std::max(100, store.Int("FrmTreeListPanelWidth").value_or(s.treePanelWidth));
    s.mainFolderShow = store.Bool("MainFolderShow");
    s.listViewStyle = store.Int("ConfigListViewStyle").value_or(s.listViewStyle);
    for (const ListColumnInfo& c : kListColumns) {
        const int i = static_cast<int>(c.id);
        if (!c.showSetting.empty())
            s.showColumn[i] = store.Bool(c.showSetting).value_or(s.showColumn[i]);
        s.columnWidth[i] = store.Int(c.widthSetting).value_or(s.columnWidth[i]);
    }
    for (const BoolSetting& b : kBoolsAfterColumns)
        s.*b.field = store.Bool(b.name).value_or(s.*b.field);
    for (const BoolSetting& b : kFileManagerBools)
        s.*b.field = store.Bool(b.name).value_or(s.*b.field);
    s.gridSortOrder = store.Int("ConfigGridSortOrder").value_or(s.gridSortOrder);
    s.extractFolder = store.Text("ConfigExtractFolder").value_or(s.extractFolder);
    s.lastExtractFolder = store.Text("LastExtractFolder").value_or(QString());
    // One name a line: a line break cannot be part of a name the Open dialog gives.
    s.recentArchives = store.Text("RecentArchives")
                           .value_or(QString())
                           .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    s.tempFolder = store.Text("ConfigTempFolder").value_or(s.tempFolder);
    s.nameCodePage = store.Text("ConfigNameCodePage").value_or(s.nameCodePage).trimmed();
    s.tarMembers = store.Bool("ConfigTarMembers").value_or(s.tarMembers);
    s.newArchiveListType = store.Int("ConfigNewArchiveListType").value_or(s.newArchiveListType);
    s.newArchiveWidth = store.Int("NewArchiveWidth").value_or(s.newArchiveWidth);
    s.newArchiveHeight = store.Int("NewArchiveHeight").value_or(s.newArchiveHeight);
    s.newArchiveTreeWidth = store.Int("NewArchiveFShellTreeWidth").value_or(s.newArchiveTreeWidth);
    s.hideMainToolbar = store.Bool("ConfigHideMainToolbar").value_or(s.hideMainToolbar);

    if (!s.useTempFolder && s.tempFolder.isEmpty()) s.useTempFolder = true;
    return s;
}

void SavePlacement(SettingsStore& store, const QRect& g) {
    store.SetInt("MainLeft", g.left());
    store.SetInt("MainTop", g.top());
    store.SetInt("MainWidth", g.width());
    store.SetInt("MainHeight", g.height());
}

void SaveSettings(SettingsStore& store, const AppSettings& s, const CloseState& state) {
    if (state.normalState && s.mainLeft && s.mainTop && s.mainWidth && s.mainHeight)
        SavePlacement(store, QRect(*s.mainLeft, *s.mainTop, *s.mainWidth, *s.mainHeight));
    store.SetInt("MainWidowState", state.maximized ? 1 : 0);
    store.SetBool("MainFolderShow", state.treePanelShown);
    if (s.treePanelWidth > 100) store.SetInt("FrmTreeListPanelWidth", s.treePanelWidth);
    store.SetInt("ConfigListViewStyle", s.listViewStyle);
    for (const ListColumnInfo& c : kListColumns)
        if (!c.showSetting.empty()) store.SetBool(c.showSetting, s.ColumnShown(c.id));
    for (const BoolSetting& b : kBoolsAfterColumns)
        store.SetBool(b.name, s.*b.field);
    store.SetInt("ConfigNewArchiveListType", s.newArchiveListType);
    if (s.newArchiveWidth > 0 && s.newArchiveHeight > 0) {
        store.SetInt("NewArchiveWidth", s.newArchiveWidth);
        store.SetInt("NewArchiveHeight", s.newArchiveHeight);
        store.SetInt("NewArchiveFShellTreeWidth", s.newArchiveTreeWidth);
    }
    store.SetInt("ConfigGridSortOrder", s.gridSortOrder);
    for (const BoolSetting& b : kFileManagerBools)
        store.SetBool(b.name, s.*b.field);
    for (const ListColumnInfo& c : kListColumns)
        if (state.columnInList[static_cast<int>(c.id)]) store.SetInt(c.widthSetting, s.Width(c.id));
    store.SetText("ConfigTempFolder", s.tempFolder.trimmed());
    store.SetText("ConfigNameCodePage", s.nameCodePage.trimmed());
    store.SetBool("ConfigTarMembers", s.tarMembers);
    store.SetText("ConfigExtractFolder", s.extractFolder.trimmed());
    if (!s.lastExtractFolder.isEmpty()) store.SetText("LastExtractFolder", s.lastExtractFolder);
    store.SetText("RecentArchives", s.recentArchives.join(QLatin1Char('\n')));
    store.SetBool("ConfigHideMainToolbar", s.hideMainToolbar);
    store.Sync();
}

} // namespace orvex::app
