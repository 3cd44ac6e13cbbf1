#include "app/file_types.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStyle>

namespace orvex::app {

namespace {

QIcon StandardIcon(QStyle::StandardPixmap which) {
    return QApplication::style() ? QApplication::style()->standardIcon(which) : QIcon();
}

} // namespace

void EnsureIconTheme() {
    QStringList paths = QIcon::themeSearchPaths();
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty()) dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    QStringList roots;
    const QString home = qEnvironmentVariable("XDG_DATA_HOME");
    roots << (home.isEmpty() ? QDir::homePath() + QLatin1String("/.local/share") : home);
    roots << dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& root : roots) {
        const QString dir = root + QLatin1String("/icons");
        if (!paths.contains(dir) && QFileInfo(dir).isDir()) paths << dir;
    }
    QIcon::setThemeSearchPaths(paths);
    const QString theme = QIcon::themeName();
    if (theme.isEmpty() || theme == QLatin1String("hicolor")) {
        for (const QString& candidate : {QStringLiteral("Adwaita"), QStringLiteral("breeze")}) {
            for (const QString& dir : paths) {
                if (QFileInfo(dir + QLatin1Char('/') + candidate + QLatin1String("/index.theme"))
                        .isFile()) {
                    QIcon::setThemeName(candidate);
                    return;
                }
            }
        }
    }
}

FileTypes::FileTypes() = default;

int FileTypes::IndexOf(const QString& themeName, const QIcon& fallback) {
    const auto it = byName_.constFind(themeName);
    if (it != byName_.cend()) return *it;
    const QIcon icon = !themeName.isEmpty() && QIcon::hasThemeIcon(themeName)
                           ? QIcon::fromTheme(themeName)
                           : fallback;
    icons_.push_back(icon);
    const int index = static_cast<int>(icons_.size()) - 1;
    byName_.insert(themeName, index);
    return index;
}

FileTypes::Resolved FileTypes::Resolve(const QString& fileName) {
    const QIcon fileIcon = StandardIcon(QStyle::SP_FileIcon);
    Resolved r;
    const QMimeType type = mime_.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    if (type.isValid() && !type.isDefault()) {
        r.typeName = type.comment();
        // The specific icon, else the generic one of its family, else the plain file icon.
        const QString name =
            QIcon::hasThemeIcon(type.iconName()) ? type.iconName() : type.genericIconName();
        r.iconIndex = IndexOf(name, fileIcon);
    } else {
        r.iconIndex = IndexOf(QString(), fileIcon); // the plain file icon
    }
    if (r.typeName.isEmpty()) {
        const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
        const QString ext = dot >= 0 ? fileName.mid(dot + 1) : QString();
        r.typeName = ext.isEmpty() ? QStringLiteral("File") : ext + QLatin1String(" File");
    }
    return r;
}

int FileTypes::FolderIconIndex() {
    if (folderIcon_ < 0)
        folderIcon_ = IndexOf(QStringLiteral("folder"), StandardIcon(QStyle::SP_DirIcon));
    return folderIcon_;
}

QIcon FileTypes::Icon(int index) const {
    return index >= 0 && index < static_cast<int>(icons_.size()) ? icons_[index] : QIcon();
}

} // namespace orvex::app
