#include "app/user_guide.h"

#include <QDir>
#include <QFileInfo>

namespace orvex::app {

QString UserGuidePath(const QString& appDir) {
    const QDir dir(appDir);
    for (const QString& candidate :
         {QStringLiteral("../share/orvex/help/index.html"), QStringLiteral("help/index.html")}) {
        const QFileInfo f(QDir::cleanPath(dir.absoluteFilePath(candidate)));
        if (f.isFile()) return f.absoluteFilePath();
    }
    return {};
}

} // namespace orvex::app
