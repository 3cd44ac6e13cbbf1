#include "app/settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace orvex::app {
namespace {

QString ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

class SettingsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString Path(const char* name) const { return dir.filePath(QLatin1String(name)); }
};

TEST_F(SettingsTest, DefaultsWithoutAFile) {
    SettingsStore store(Path("none.conf"));
    const AppSettings s = LoadSettings(store);
    EXPECT_FALSE(s.mainLeft);
    EXPECT_FALSE(s.mainFolderShow);
    EXPECT_EQ(s.treePanelWidth, 200);
    EXPECT_EQ(s.listViewStyle, 3);
    EXPECT_EQ(s.gridSortOrder, 1);
    EXPECT_TRUE(s.useTempFolder);
    EXPECT_TRUE(s.ColumnShown(ListColumn::Packed));
    EXPECT_FALSE(s.ColumnShown(ListColumn::Crc));
    EXPECT_TRUE(s.ColumnShown(ListColumn::Encrypted));
    EXPECT_EQ(s.Width(ListColumn::DateTime), 130);
    EXPECT_EQ(s.Width(ListColumn::Method), 100);
}

TEST_F(SettingsTest, EveryValueRoundTrips) {
    AppSettings s;
    s.mainLeft = 11;
    s.mainTop = 22;
    s.mainWidth = 640;
    s.mainHeight = 480;
    s.treePanelWidth = 250;
    s.listViewStyle = 2;
    for (bool& b : s.showColumn)
        b = !b;
    s.showColumn[0] = s.showColumn[1] = true;
    s.gridLines = true;
    s.showArchiveNotes = false;
    s.gridSortOrder = 5;
    s.openExtractFolder = false;
    s.useExtractFolder = true;
    s.extractFolder = QStringLiteral("  /tmp/out dir  ");
    s.extractOpenExplorer = false;
    s.useTempFolder = false;
    s.tempFolder = QStringLiteral("/var/tmp");
    s.newArchiveListType = 3;
    s.runFileWarning = false;
    s.fmTranslateOemChar = s.fmIncludeHidden = s.fmIncludeEmptyDir = s.fmResetDates = true;
    for (int i = 0; i < kListColumnCount; ++i)
        s.columnWidth[i] = 40 + i;
    s.hideMainToolbar = true;

    CloseState state;
    state.treePanelShown = true;
    state.columnInList.fill(true);
    {
        SettingsStore store(Path("a.conf"));
        SaveSettings(store, s, state);
    }
    const AppSettings r = LoadSettings(SettingsStore(Path("a.conf")));
    EXPECT_EQ(r.mainLeft, 11);
    EXPECT_EQ(r.mainTop, 22);
    EXPECT_EQ(r.mainWidth, 640);
    EXPECT_EQ(r.mainHeight, 480);
    EXPECT_FALSE(r.mainMaximized);
    EXPECT_EQ(r.mainFolderShow, true);
    EXPECT_EQ(r.treePanelWidth, 250);
    EXPECT_EQ(r.listViewStyle, 2);
    EXPECT_EQ(r.showColumn, s.showColumn);
    EXPECT_EQ(r.columnWidth, s.columnWidth);
    EXPECT_TRUE(r.gridLines);
    EXPECT_FALSE(r.showArchiveNotes);
    EXPECT_EQ(r.gridSortOrder, 5);
    EXPECT_FALSE(r.openExtractFolder);
    EXPECT_TRUE(r.useExtractFolder);
    EXPECT_EQ(r.extractFolder, QStringLiteral("/tmp/out dir")); // written trimmed
    EXPECT_FALSE(r.extractOpenExplorer);
    EXPECT_FALSE(r.useTempFolder);
    EXPECT_EQ(r.tempFolder, QStringLiteral("/var/tmp"));
    EXPECT_EQ(r.newArchiveListType, 3);
    EXPECT_FALSE(r.runFileWarning);
    EXPECT_TRUE(r.fmTranslateOemChar && r.fmIncludeHidden && r.fmIncludeEmptyDir && r.fmResetDates);
    EXPECT_TRUE(r.hideMainToolbar);

    // The file is keyed by the value names scripts and older installs know.
    const QString text = ReadAll(Path("a.conf"));
    for (const char* key : {"MainWidowState=0", "MainFolderShow=true", "ColumnENCRYPTEDWidth=51",
                            "ConfigShowVolumename=true", "FMTranslateOEMCharCheck=true",
                            "ConfigHideMainToolbar=true", "ConfigGridSortOrder=5"})
        EXPECT_TRUE(text.contains(QLatin1String(key))) << key;
}

TEST_F(SettingsTest, LoadRules) {
    struct Case {
        const char* what;
        const char* file;
        std::function<void(const AppSettings&)> check;
    } cases[] = {
        {"narrow tree raised to 100", "[General]\nFrmTreeListPanelWidth=50\nMainFolderShow=true\n",
         [](const AppSettings& s) {
             EXPECT_EQ(s.treePanelWidth, 100);
             EXPECT_EQ(s.mainFolderShow, true);
         }},
        {"own temp folder switched on but empty", "[General]\nConfigUseTempFolder=false\n",
         [](const AppSettings& s) { EXPECT_TRUE(s.useTempFolder); }},
        {"own temp folder set", "[General]\nConfigUseTempFolder=false\nConfigTempFolder=/x\n",
         [](const AppSettings& s) { EXPECT_FALSE(s.useTempFolder); }},
        {"unreadable values keep defaults",
         "[General]\nConfigListViewStyle=wide\nConfigShowCRC=maybe\nMainLeft=\n",
         [](const AppSettings& s) {
             EXPECT_EQ(s.listViewStyle, 3);
             EXPECT_FALSE(s.ColumnShown(ListColumn::Crc));
             EXPECT_FALSE(s.mainLeft);
         }},
        {"registry-style integers for booleans", "[General]\nConfigShowCRC=1\nConfigGridLines=0\n",
         [](const AppSettings& s) {
             EXPECT_TRUE(s.ColumnShown(ListColumn::Crc));
             EXPECT_FALSE(s.gridLines);
         }},
        {"maximized", "[General]\nMainWidowState=1\n",
         [](const AppSettings& s) { EXPECT_TRUE(s.mainMaximized); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QStringLiteral("case%1.conf").arg(n++));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.file);
        f.close();
        c.check(LoadSettings(SettingsStore(path)));
    }
}

TEST_F(SettingsTest, CloseKeepsWhatItDoesNotWrite) {
    // Stored placement and column widths from an earlier session.
    {
        SettingsStore store(Path("b.conf"));
        SavePlacement(store, QRect(5, 6, 700, 500));
        store.SetInt("ColumnMETHODWidth", 123);
        store.SetInt("FrmTreeListPanelWidth", 180);
        store.Sync();
    }
    SettingsStore store(Path("b.conf"));
    AppSettings s = LoadSettings(store);
    s.mainLeft = 99; // moved, then maximized: the placement is not written
    s.Width(ListColumn::Method) = 1;
    s.treePanelWidth = 100; // at most 100 is not written
    CloseState state;
    state.normalState = false;
    state.maximized = true;
    state.columnInList.fill(true);
    state.columnInList[static_cast<int>(ListColumn::Method)] = false; // hidden column
    SaveSettings(store, s, state);

    const AppSettings r = LoadSettings(SettingsStore(Path("b.conf")));
    EXPECT_EQ(r.mainLeft, 5);
    EXPECT_EQ(r.mainWidth, 700);
    EXPECT_TRUE(r.mainMaximized);
    EXPECT_EQ(r.Width(ListColumn::Method), 123);
    EXPECT_EQ(r.treePanelWidth, 180);
    EXPECT_EQ(r.mainFolderShow, false);
}

TEST(SettingsPath, FollowsXdgConfigHome) {
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/cfg/home");
    EXPECT_EQ(SettingsStore::DefaultPath(), QStringLiteral("/cfg/home/Orvex/Orvex.conf"));
    qputenv("XDG_CONFIG_HOME", "");
    EXPECT_TRUE(SettingsStore::DefaultPath().endsWith(QLatin1String("/.config/Orvex/Orvex.conf")));
    qputenv("XDG_CONFIG_HOME", old);
}

} // namespace
} // namespace orvex::app
