// The Find dialog: a name pattern, a bound on the unpacked size in KiB and a date range.
// Created once with the main window and reused for every Find.
#pragma once

#include <QDateTime>
#include <QDialog>

#include "catalog/catalog.h"

class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace orvex::app {

class TFind_F : public QDialog {
    Q_OBJECT
public:
    explicit TFind_F(QWidget* parent = nullptr);

    // Readies the dialog for the next Find: the pickers show low and high, and on showing the
    // dialog starts over with an empty pattern, "greater" and a size of 0.
    void Prepare(TDateTime low, TDateTime high);
    // What the user chose. A picker the user left alone gives back exactly the value it was
    // prepared with, so an entry dated at the oldest or newest date is always inside the range.
    FindCriteria Criteria() const;

    // OK: trims the pattern, then closes with OK.
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Picker {
        QDateTimeEdit* edit = nullptr;
        TDateTime prepared = 0;
        QDateTime shown; // what Prepare put into the edit
    };
    static void SetPicker(Picker& picker, TDateTime value);
    static TDateTime PickerValue(const Picker& picker);

    QLineEdit* name_ = nullptr;
    QComboBox* comparison_ = nullptr;
    QSpinBox* size_ = nullptr;
    Picker from_, to_;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool startOver_ = true;
};

// Date-time values and the pickers' wall-clock times (kept as UTC so that no local-time rule
// moves or refuses a time). Values outside the years 1..9999 give an invalid QDateTime.
QDateTime PickerDateTime(TDateTime value);
TDateTime PickerToDateTime(const QDateTime& dt);

} // namespace orvex::app
