// The comment dialog: one memo for an archive comment or an entry comment, with OK and a
// second button that both comment commands label "&Close". Created once and reused.
#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QPushButton;

namespace orvex::app {

class TComment_F : public QDialog {
    Q_OBJECT
public:
    explicit TComment_F(QWidget* parent = nullptr);

    // Readies the dialog for one showing: the memo holds text with the caret after its last
    // character, OK is shown only when showOk (without it the memo is read-only), and the
    // memo gets the focus once shown.
    void Prepare(const QString& text, bool showOk);
    QString Text() const;
    void Clear();

    QPlainTextEdit* Memo() const { return memo_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CloseButton() const { return cancel_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPlainTextEdit* memo_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool focusPending_ = false;
};

// Comment bytes as stored in an archive and the text the memo shows. Stored bytes that are
// valid UTF-8 are taken as UTF-8, anything else as the ANSI code page (CP1252); text goes back
// as UTF-8, the form Linux tools write.
QString CommentText(const std::string& stored);
std::string CommentBytes(const QString& text);

} // namespace orvex::app
