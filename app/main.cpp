// The Orvex window: `orvex [ARCHIVE]`. All arguments together name the archive to open, so a
// path with blanks opens even when it was passed unquoted.
#include <QApplication>

#include "app/file_types.h"
#include "app/main_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvex"));
    QApplication::setApplicationVersion(QStringLiteral(ORVEX_VERSION));
    orvex::app::EnsureIconTheme();

    orvex::app::TMain_F::Options options;
    options.arguments = QApplication::arguments().mid(1);
    orvex::app::TMain_F window(std::move(options));
    window.show();
    return app.exec();
}
