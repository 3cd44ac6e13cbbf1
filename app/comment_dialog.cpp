#include "app/comment_dialog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include <string>

#include "engine/core/name_codec.h"
#include "platform/codepage.h"

namespace orvex::app {

TComment_F::TComment_F(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Comment_F"));
    setWindowTitle(tr("Edit Comment"));
    setModal(true);

    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName(QStringLiteral("Memo1"));
    memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo_->setTabChangesFocus(true);
    memo_->installEventFilter(this);

    ok_ = new QPushButton(tr("&OK"), this);
    ok_->setObjectName(QStringLiteral("ok_B"));
    cancel_ = new QPushButton(tr("&Cancel"), this);
    cancel_->setObjectName(QStringLiteral("Cancel_B"));
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(memo_);
    layout->addLayout(buttons);

    // A fixed border: the dialog keeps the size it opens with.
    resize(420, 260);
    setFixedSize(size());
}

void TComment_F::Prepare(const QString& text, bool showOk) {
    // Without OK nothing typed could be kept: the memo is read-only then.
    memo_->setReadOnly(!showOk);
    memo_->setPlainText(text);
    memo_->moveCursor(QTextCursor::End);
    ok_->setVisible(showOk);
    ok_->setDefault(showOk);
    cancel_->setText(tr("&Close"));
    cancel_->setDefault(!showOk);
    focusPending_ = true;
}

QString TComment_F::Text() const {
    return memo_->toPlainText();
}

void TComment_F::Clear() {
    memo_->clear();
}

void TComment_F::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!focusPending_) return;
    focusPending_ = false;
    QCoreApplication::processEvents();
    memo_->setFocus();
}

// Enter in the memo answers the dialog (OK when it is shown, else Close), as in a one-line
// field; Ctrl+Enter puts a line break into the comment.
bool TComment_F::eventFilter(QObject* watched, QEvent* event) {
    if (watched == memo_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ControlModifier) {
                memo_->insertPlainText(QStringLiteral("\n"));
            } else if (ok_->isVisible()) {
                accept();
            } else {
                reject();
            }
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

QString CommentText(const std::string& stored) {
    if (IsValidUtf8(stored))
        return QString::fromUtf8(stored.data(), static_cast<qsizetype>(stored.size()));
    platform::CodePage ansi(platform::kDefaultAnsiCodePage);
    std::string utf8;
    if (ansi.ToUtf8(stored, utf8))
        return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    return QString::fromLatin1(stored.data(), static_cast<qsizetype>(stored.size()));
}

std::string CommentBytes(const QString& text) {
    return text.toStdString();
}

} // namespace orvex::app
