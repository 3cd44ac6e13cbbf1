#include "app/name_only_icons.h"

#include <QFileInfo>
#include <QIcon>
#include <QMimeType>

namespace orvex::app {

QIcon NameOnlyIconProvider::icon(const QFileInfo& info) const {
    if (info.isDir()) return QFileIconProvider::icon(QFileIconProvider::Folder);
    const QMimeType t = mime_.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    const QIcon fallback = QFileIconProvider::icon(QFileIconProvider::File);
    return QIcon::fromTheme(t.iconName(), QIcon::fromTheme(t.genericIconName(), fallback));
}

QString NameOnlyIconProvider::type(const QFileInfo& info) const {
    if (info.isDir()) return QStringLiteral("Folder");
    return mime_.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension).comment();
}

NameOnlyIconProvider* NameOnlyIcons() {
    static NameOnlyIconProvider* const provider = new NameOnlyIconProvider;
    return provider;
}

} // namespace orvex::app
