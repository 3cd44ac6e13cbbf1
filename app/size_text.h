// Display texts for sizes, dates and paths in the file list and the status bar.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include "engine/core/tslConsts.h"

namespace orvex::app {

// A byte count as the status bar shows it: plain digits with thousands separators up to 1024
// (0 gives an empty text), then KiB, MiB or GiB (units of 1024) with at most one decimal, which
// is left out when it is 0 ("1 KiB", "1.5 MiB").
QString SizeText(Int64 bytes, const QLocale& locale = QLocale::system());

// The engine's date-time value (days since 1899-12-30, local time, the fraction is the time
// of day) as a local date and time. Negative values count days backwards with the fraction
// still running forwards from midnight, as the engine writes them.
QDateTime DateTimeFromDays(TDateTime days);

// The list's "Date/Time" text: the locale's short date, a blank and its long time (without a
// time zone, since archive times carry none).
QString DateTimeText(TDateTime days, const QLocale& locale = QLocale::system());

// A stored folder or path as the window shows it: with "/" between its parts, as paths are
// written on this system (the catalog keeps the archive form with "\").
QString DisplayPath(QString storedPath);

} // namespace orvex::app
