// The Orvex window: `orvex [ARCHIVE]`. All arguments together name the archive to open, so a
// path with blanks opens even when it was passed unquoted.
//
// With ORVEX_QUIT_WHEN_LOADED set, the window closes as soon as the archive is listed and
// painted, printing the entries listed and the time since start ("loaded N entries in T ms")
// on standard output; the load benchmark runs the program this way.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

#include "app/file_types.h"
#include "app/main_window.h"

int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvex"));
    QApplication::setApplicationVersion(QStringLiteral(ORVEX_VERSION));
    orvex::app::EnsureIconTheme();

    orvex::app::TMain_F* shown = nullptr;
    orvex::app::TMain_F::Options options;
    options.arguments = QApplication::arguments().mid(1);
    if (qEnvironmentVariableIsSet("ORVEX_QUIT_WHEN_LOADED")) {
        options.commandLineDone = [&shown, &sinceStart] {
            if (shown == nullptr) return;
            shown->repaint();
            std::printf("loaded %lld entries in %lld ms\n",
                        static_cast<long long>(shown->CatalogDb().EntriesRead()),
                        static_cast<long long>(sinceStart.elapsed()));
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        };
    }
    orvex::app::TMain_F window(std::move(options));
    shown = &window;
    window.show();
    return app.exec();
}
