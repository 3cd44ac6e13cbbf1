#include "app/prompter.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace orvex::app {

std::optional<QString> QtPrompter::OpenFileName(QWidget* parent, const QString& title,
                                                const QString& folder, const QString& filter) {
    const QString name = QFileDialog::getOpenFileName(parent, title, folder, filter);
    if (name.isEmpty()) return std::nullopt;
    return name;
}

std::optional<QByteArray> QtPrompter::Password(QWidget* parent, const QString& caption,
                                               const QString& prompt) {
    bool ok = false;
    const QString text =
        QInputDialog::getText(parent, caption, prompt, QLineEdit::Password, QString(), &ok);
    if (!ok) return std::nullopt;
    return text.toUtf8();
}

std::optional<QString> QtPrompter::Text(QWidget* parent, const QString& caption,
                                        const QString& prompt, const QString& initial) {
    bool ok = false;
    const QString text =
        QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, initial, &ok);
    if (!ok) return std::nullopt;
    return text;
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
