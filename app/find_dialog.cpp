#include "app/find_dialog.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>

#include "platform/datetime.h"

namespace orvex::app {

namespace {

// The locale's short date with a four-digit year, and the time to the second: archive dates
// span centuries, and a range end must be settable to the second.
QString PickerFormat() {
    QString date = QLocale().dateFormat(QLocale::ShortFormat);
    if (!date.contains(QLatin1String("yyyy"))) date.replace(QLatin1String("yy"), "yyyy");
    return date + QLatin1String(" HH:mm:ss");
}

} // namespace

QDateTime PickerDateTime(TDateTime value) {
    const platform::DateTimeParts p = platform::DecodeDateTime(value);
    const QDate date(p.year, p.month, p.day);
    const QTime time(p.hour, p.minute, p.second, p.millisecond);
    if (p.year < 1 || p.year > 9999 || !date.isValid() || !time.isValid()) return {};
    return QDateTime(date, time, Qt::UTC);
}

TDateTime PickerToDateTime(const QDateTime& dt) {
    platform::DateTimeParts p;
    p.year = dt.date().year();
    p.month = dt.date().month();
    p.day = dt.date().day();
    p.hour = dt.time().hour();
    p.minute = dt.time().minute();
    p.second = dt.time().second();
    p.millisecond = dt.time().msec();
    double v = 0;
    return platform::TryEncodeDateTime(p, v) ? v : 0.0;
}

TFind_F::TFind_F(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Find_F"));
    setWindowTitle(tr("Search Archive for Files"));
    // A title and nothing else: no close, minimize or maximize buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);

    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("filename_T"));
    name_->setPlaceholderText(QStringLiteral("*.exe"));
    name_->setToolTip(QStringLiteral("*.exe"));

    comparison_ = new QComboBox(this);
    comparison_->setObjectName(QStringLiteral("SC1_L"));
    comparison_->addItems({tr("greater"), tr("Less")});

    size_ = new QSpinBox(this);
    size_->setObjectName(QStringLiteral("CS1Value_T"));
    size_->setRange(0, static_cast<int>(FindCriteria::kMaxSizeKb));
    size_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    const QString format = PickerFormat();
    auto makePicker = [this, &format](Picker& p, const char* name) {
        p.edit = new QDateTimeEdit(this);
        p.edit->setObjectName(QLatin1String(name));
        p.edit->setTimeSpec(Qt::UTC);
        p.edit->setCalendarPopup(true);
        p.edit->setDisplayFormat(format);
        p.edit->setMinimumDateTime(QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC));
        p.edit->setMaximumDateTime(QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC));
    };
    makePicker(from_, "DateFrom");
    makePicker(to_, "DateTo");

    ok_ = new QPushButton(tr("&OK"), this);
    ok_->setObjectName(QStringLiteral("ok_B"));
    ok_->setDefault(true);
    cancel_ = new QPushButton(tr("&Cancel"), this);
    cancel_->setObjectName(QStringLiteral("Cancel_B"));
    connect(ok_, &QPushButton::clicked, this, &TFind_F::accept);
    connect(cancel_, &QPushButton::clicked, this, &TFind_F::reject);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    int row = 0;
    auto addRow = [&](const QString& text, QWidget* field, bool stretch) {
        auto* label = new QLabel(text, this);
        label->setBuddy(field);
        grid->addWidget(label, row, 0, Qt::AlignRight | Qt::AlignVCenter);
        if (stretch)
            grid->addWidget(field, row, 1, 1, 2);
        else
            grid->addWidget(field, row, 1);
        ++row;
    };
    addRow(tr("Find File :"), name_, true);
    addRow(tr("Uncompressed Size :"), comparison_, false);
    addRow(tr("Size (Kb) :"), size_, false);
    addRow(tr("Date greater than :"), from_.edit, false);
    addRow(tr("Date less than :"), to_.edit, false);
    grid->setColumnStretch(2, 1);
    name_->setMinimumWidth(260);
    // The short fields line up on one right edge.
    int fieldWidth = 0;
    for (QWidget* w : std::initializer_list<QWidget*>{comparison_, size_, from_.edit, to_.edit})
        fieldWidth = std::max(fieldWidth, w->sizeHint().width() + 8);
    for (QWidget* w : std::initializer_list<QWidget*>{comparison_, size_, from_.edit, to_.edit})
        w->setMinimumWidth(fieldWidth);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TFind_F::SetPicker(Picker& picker, TDateTime value) {
    picker.prepared = value;
    QDateTime dt = PickerDateTime(value);
    if (!dt.isValid())
        dt = value < 0 ? picker.edit->minimumDateTime() : picker.edit->maximumDateTime();
    picker.edit->setDateTime(dt);
    picker.shown = picker.edit->dateTime();
}

TDateTime TFind_F::PickerValue(const Picker& picker) {
    const QDateTime dt = picker.edit->dateTime();
    return dt == picker.shown ? picker.prepared : PickerToDateTime(dt);
}

void TFind_F::Prepare(TDateTime low, TDateTime high) {
    startOver_ = true;
    name_->clear();
    size_->setValue(0);
    SetPicker(from_, low);
    SetPicker(to_, high);
}

void TFind_F::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!startOver_) return;
    startOver_ = false;
    comparison_->setCurrentIndex(0);
    name_->clear();
    size_->setValue(0);
    name_->setFocus();
}

void TFind_F::accept() {
    name_->setText(name_->text().trimmed());
    QDialog::accept();
}

FindCriteria TFind_F::Criteria() const {
    FindCriteria c;
    c.pattern = name_->text().toStdString();
    c.comparison = comparison_->currentIndex() == 1 ? FindCriteria::SizeComparison::AtMost
                                                    : FindCriteria::SizeComparison::AtLeast;
    c.sizeKb = size_->value();
    c.dateFrom = PickerValue(from_);
    c.dateTo = PickerValue(to_);
    return c;
}

} // namespace orvex::app
