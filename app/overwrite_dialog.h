// The question asked when an extracted entry would replace an existing file: both files'
// names, dates and times and sizes, the output name (which the user may change) and "Don't Ask
// again"; besides Yes / No / Cancel it offers Replace all, Skip all and Rename (the entry goes
// under a free name beside the existing file).
#pragma once

#include <QDialog>

#include "engine/core/tslConsts.h"

class QCheckBox;
class QLineEdit;

namespace orvex::app {

class TOverwrite_F : public QDialog {
    Q_OBJECT
public:
    // The dialog's results; closing it any other way (Esc, the window's close box) is Cancel.
    enum Result { kCancel = 0, kYes = 1, kNo = 2, kReplaceAll = 3, kSkipAll = 4, kRename = 5 };

    explicit TOverwrite_F(QWidget* parent = nullptr);

    // Fills the dialog for one existing file: its full path, its last-write date and size,
    // and the archived entry's date and size. The output name starts as the path and
    // "Don't Ask again" is cleared.
    void Prepare(const QString& existingPath, TDateTime existingDate, Int64 existingSize,
                 TDateTime entryDate, Int64 entrySize);
    // The output name; after Rename, the name the entry is written under: the one typed when
    // it was changed, else the first free "name (n).ext" beside the existing file.
    QString OutputName() const;
    bool DontAskAgain() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString existing_;
    QLineEdit* nameA_ = nullptr;
    QLineEdit* dateA_ = nullptr;
    QLineEdit* sizeA_ = nullptr;
    QLineEdit* nameB_ = nullptr;
    QLineEdit* dateB_ = nullptr;
    QLineEdit* sizeB_ = nullptr;
    QLineEdit* output_ = nullptr;
    QCheckBox* dontAsk_ = nullptr;
};

} // namespace orvex::app
