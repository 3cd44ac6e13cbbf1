// Icons and type names for the folder browsers of the dialogs, decided from the file name
// alone. The file-system model would otherwise open every file it shows to sniff its type,
// which is slow on large folders and never returns on some special files (/proc, FIFOs).
#pragma once

#include <QFileIconProvider>
#include <QMimeDatabase>

namespace orvex::app {

class NameOnlyIconProvider : public QFileIconProvider {
public:
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;

private:
    QMimeDatabase mime_;
};

// The one provider every folder browser uses; it lives as long as the program, so that no
// file-system model (or its gathering thread) ever outlives it.
NameOnlyIconProvider* NameOnlyIcons();

} // namespace orvex::app
