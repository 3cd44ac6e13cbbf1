#include "app/size_text.h"

#include <cmath>

namespace orvex::app {

namespace {

// Digits of a non-negative integer with the locale's group separator every three digits.
QString Grouped(Int64 v, const QLocale& locale) {
    QString digits = QString::number(v);
    const QString sep = locale.groupSeparator();
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(i, sep);
    return digits;
}

QString WithUnit(Int64 bytes, double unit, const char* suffix, const QLocale& locale) {
    // One decimal, rounded half away from zero; the decimal is printed only when it is not 0.
    const auto tenths = static_cast<Int64>(std::llround(static_cast<double>(bytes) / unit * 10.0));
    QString text = Grouped(tenths / 10, locale);
    if (tenths % 10 != 0) text += locale.decimalPoint() + QString::number(tenths % 10);
    return text + QLatin1Char(' ') + QLatin1String(suffix);
}

} // namespace

QString SizeText(Int64 bytes, const QLocale& locale) {
    constexpr Int64 kKB = 1024, kMB = 1024 * kKB, kGB = 1024 * kMB;
    if (bytes <= 0) return {};
    if (bytes < kKB + 1) return Grouped(bytes, locale);
    if (bytes < kMB) return WithUnit(bytes, kKB, "KiB", locale);
    if (bytes < kGB) return WithUnit(bytes, kMB, "MiB", locale);
    return WithUnit(bytes, kGB, "GiB", locale);
}

QDateTime DateTimeFromDays(TDateTime days) {
    const double whole = std::trunc(days);
    const double fraction = std::fabs(days - whole);
    const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(whole));
    auto ms = static_cast<qint64>(std::llround(fraction * 86400000.0));
    if (ms >= 86400000) ms = 86400000 - 1;
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

QString DateTimeText(TDateTime days, const QLocale& locale) {
    const QDateTime dt = DateTimeFromDays(days);
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    // Drop the time-zone field ("t") and the blank before it.
    timeFormat.remove(QLatin1String(" t")).remove(QLatin1Char('t'));
    return locale.toString(dt.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(dt.time(), timeFormat.trimmed());
}

QString DisplayPath(QString storedPath) {
    return storedPath.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

} // namespace orvex::app
