// The user guide: an HTML page installed with the program and opened in the desktop's browser.
#pragma once

#include <QString>

namespace orvex::app {

// The guide's file for a program run from appDir: the installed copy
// (<prefix>/share/orvex/help/index.html beside <prefix>/bin), else the copy the build puts
// beside the program (help/index.html). Empty when neither exists.
QString UserGuidePath(const QString& appDir);

} // namespace orvex::app
