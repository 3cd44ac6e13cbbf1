#include "app/prompter.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include <algorithm>

namespace orvex::app {

namespace {

// A one-line question wide enough for its caption: a window manager shortens a title that does
// not fit ("Passw...quired").
std::optional<QString> AskText(QWidget* parent, const QString& caption, const QString& prompt,
                               QLineEdit::EchoMode echo, const QString& initial) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setTextEchoMode(echo);
    dialog.setTextValue(initial);
    // The dialog's layout sets its size from its parts, so the width goes to the text field.
    const QFont title = QApplication::font("QMdiSubWindowTitleBar");
    const int width = std::max(320, QFontMetrics(title).horizontalAdvance(caption) * 3 / 2 + 160);
    if (auto* edit = dialog.findChild<QLineEdit*>()) edit->setMinimumWidth(width - 24);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

} // namespace

std::optional<QString> QtPrompter::OpenFileName(QWidget* parent, const QString& title,
                                                const QString& folder, const QString& filter) {
    const QString name = QFileDialog::getOpenFileName(parent, title, folder, filter);
    if (name.isEmpty()) return std::nullopt;
    return name;
}

std::optional<QByteArray> QtPrompter::Password(QWidget* parent, const QString& caption,
                                               const QString& prompt) {
    const std::optional<QString> text = AskText(parent, caption, prompt, QLineEdit::Password, {});
    if (!text) return std::nullopt;
    return text->toUtf8();
}

std::optional<QString> QtPrompter::Text(QWidget* parent, const QString& caption,
                                        const QString& prompt, const QString& initial) {
    return AskText(parent, caption, prompt, QLineEdit::Normal, initial);
}

bool QtPrompter::OkCancel(QWidget* parent, const QString& text) {
    return QMessageBox::information(parent, QString(), text,
                                    QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

bool QtPrompter::YesNo(QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, QString(), text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void QtPrompter::Information(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, QString(), text);
}

std::optional<QString> QtPrompter::SaveFileName(QWidget* parent, const QString& title,
                                                const QString& initial, const QString& filter) {
    // The caller asks about replacing an existing file itself.
    const QString name = QFileDialog::getSaveFileName(parent, title, initial, filter, nullptr,
                                                      QFileDialog::DontConfirmOverwrite);
    if (name.isEmpty()) return std::nullopt;
    return name;
}

Answer QtPrompter::YesNoCancel(QWidget* parent, const QString& text, bool withIgnore) {
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    if (withIgnore) buttons |= QMessageBox::Ignore;
    switch (QMessageBox::question(parent, QString(), text, buttons)) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    case QMessageBox::Ignore:
        return Answer::Ignore;
    default:
        return Answer::Cancel;
    }
}

std::optional<QString> QtPrompter::ExistingFolder(QWidget* parent, const QString& title,
                                                  const QString& start) {
    const QString name = QFileDialog::getExistingDirectory(parent, title, start);
    if (name.isEmpty()) return std::nullopt;
    return name;
}

} // namespace orvex::app
