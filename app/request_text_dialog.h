// A one-line text prompt with OK and Cancel. OK stays disabled while the trimmed text is empty;
// Enter in the edit acts as OK, and OK trims the text. Created once and reused by the callers
// that set its caption.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace orvex::app {

class TRequestTextValue_F : public QDialog {
    Q_OBJECT
public:
    explicit TRequestTextValue_F(QWidget* parent = nullptr);

    // Readies the prompt for the next question: the caption, an empty edit and OK disabled.
    void Prepare(const QString& caption);
    // The trimmed text after OK.
    QString Value() const;

    void accept() override;

private:
    QLineEdit* text_ = nullptr;
    QPushButton* ok_ = nullptr;
};

} // namespace orvex::app
