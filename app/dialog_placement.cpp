#include "app/dialog_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace orvex::app {

QPoint DialogPosition(const QRect& mainFrame, const QSize& dialog, const ScreenLayout& screens) {
    // Integer halves rounded toward zero, as C++ division does.
    int top = mainFrame.top() + mainFrame.height() / 2 - dialog.height() / 2;
    int left = mainFrame.left() + mainFrame.width() / 2 - dialog.width() / 2;

    if (top <= 0) top = 20;
    if (top > screens.primary.height() - dialog.height())
        top = screens.primary.height() - dialog.height();

    if (mainFrame.left() < screens.primary.width() || screens.monitorCount <= 1) {
        if (left <= 0) left = 20;
        if (left > screens.primary.width() - dialog.width())
            left = screens.primary.width() - dialog.width();
    } else {
        if (left < screens.primary.width()) left = screens.primary.width() + 10;
        if (left > screens.totalWidth - dialog.width()) left = screens.totalWidth - dialog.width();
    }
    return {left, top};
}

void PlaceOverMain(QWidget* dialog, const QWidget* main) {
    ScreenLayout layout;
    if (const QScreen* primary = QGuiApplication::primaryScreen())
        layout.primary = primary->geometry().size();
    const QList<QScreen*> screens = QGuiApplication::screens();
    layout.monitorCount = static_cast<int>(screens.size());
    for (const QScreen* s : screens)
        layout.totalWidth += s->geometry().width();
    // The dialog's own size: its layout's wish until it has been sized once.
    if (!dialog->testAttribute(Qt::WA_Resized)) dialog->adjustSize();
    dialog->move(DialogPosition(main->frameGeometry(), dialog->size(), layout));
}

} // namespace orvex::app
