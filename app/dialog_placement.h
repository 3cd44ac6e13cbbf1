// Where a dialog opens over the main window: centred on it, kept on the screen.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace orvex::app {

struct ScreenLayout {
    QSize primary;        // size of the primary screen
    int monitorCount = 1; // number of screens
    int totalWidth = 0;   // summed width of all screens
};

// The top-left corner of a dialog of the given size centred over the main window's frame.
// The top is kept between 20 and the primary screen's height less the dialog's; the left is
// kept on the primary screen in the same way, unless the main window lies on a screen to the
// right of the primary one (with more than one screen), where it is kept right of the primary
// screen and within the summed width of all screens.
QPoint DialogPosition(const QRect& mainFrame, const QSize& dialog, const ScreenLayout& screens);

// Moves the dialog to DialogPosition over main, with the screens the application has now.
void PlaceOverMain(QWidget* dialog, const QWidget* main);

} // namespace orvex::app
