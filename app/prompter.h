// Every question the window asks the user goes through this interface, so that the flows
// can run with scripted answers.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QWidget;

namespace orvex::app {

// The answer to a question with more than two buttons.
enum class Answer { Yes, No, Cancel, Ignore };

class Prompter {
public:
    virtual ~Prompter() = default;
    // A file to open; empty when cancelled.
    virtual std::optional<QString> OpenFileName(QWidget* parent, const QString& title,
                                                const QString& folder, const QString& filter) = 0;
    // A password: typed masked, starting empty, returned exactly as typed (UTF-8, never
    // trimmed); empty when cancelled.
    virtual std::optional<QByteArray> Password(QWidget* parent, const QString& caption,
                                               const QString& prompt) = 0;
    // One line of text starting with initial; empty when cancelled.
    virtual std::optional<QString> Text(QWidget* parent, const QString& caption,
                                        const QString& prompt, const QString& initial) = 0;
    // An information box with OK and Cancel: true for OK.
    virtual bool OkCancel(QWidget* parent, const QString& text) = 0;
    // A question with Yes and No: true for Yes.
    virtual bool YesNo(QWidget* parent, const QString& text) = 0;
    virtual void Information(QWidget* parent, const QString& text) = 0;
    // A file name to save to, starting at initial; empty when cancelled.
    virtual std::optional<QString> SaveFileName(QWidget* parent, const QString& title,
                                                const QString& initial, const QString& filter) = 0;
    // A question with Yes, No and Cancel, and Ignore too when withIgnore.
    virtual Answer YesNoCancel(QWidget* parent, const QString& text, bool withIgnore) = 0;
    // An existing folder (new ones may be made on the way), starting at start; empty when
    // cancelled.
    virtual std::optional<QString> ExistingFolder(QWidget* parent, const QString& title,
                                                  const QString& start) = 0;
};

// The dialogs a person answers.
class QtPrompter : public Prompter {
public:
    std::optional<QString> OpenFileName(QWidget* parent, const QString& title,
                                        const QString& folder, const QString& filter) override;
    std::optional<QByteArray> Password(QWidget* parent, const QString& caption,
                                       const QString& prompt) override;
    std::optional<QString> Text(QWidget* parent, const QString& caption, const QString& prompt,
                                const QString& initial) override;
    bool OkCancel(QWidget* parent, const QString& text) override;
    bool YesNo(QWidget* parent, const QString& text) override;
    void Information(QWidget* parent, const QString& text) override;
    std::optional<QString> SaveFileName(QWidget* parent, const QString& title,
                                        const QString& initial, const QString& filter) override;
    Answer YesNoCancel(QWidget* parent, const QString& text, bool withIgnore) override;
    std::optional<QString> ExistingFolder(QWidget* parent, const QString& title,
                                          const QString& start) override;
};

} // namespace orvex::app
