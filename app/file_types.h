// Icons and type names of file-name extensions, looked up by name alone through the MIME
// database and drawn from the icon theme. Icons are kept in one list, so an icon key stored
// in the catalog is an index into it; extensions that share an icon share an index.
#pragma once

#include <QHash>
#include <QIcon>
#include <QMimeDatabase>
#include <QString>

#include <vector>

namespace orvex::app {

// Makes the desktop's icon themes reachable when the platform integration does not (no
// desktop session, offscreen rendering): adds the XDG icon folders to the search path and
// picks a theme every desktop installs when none is set.
void EnsureIconTheme();

class FileTypes {
public:
    FileTypes();

    struct Resolved {
        int iconIndex = -1;
        QString typeName;
    };
    // The icon and type name of a file name, without touching the file system. A name the
    // MIME database does not know gets the generic file icon and the type name "<ext> File"
    // ("abc File" for x.abc, "File" without extension).
    Resolved Resolve(const QString& fileName);
    // The one icon of folders (and of the ".." item).
    int FolderIconIndex();

    QIcon Icon(int index) const;

private:
    int IndexOf(const QString& themeName, const QIcon& fallback);

    QMimeDatabase mime_;
    std::vector<QIcon> icons_;
    QHash<QString, int> byName_;
    int folderIcon_ = -1;
};

} // namespace orvex::app
