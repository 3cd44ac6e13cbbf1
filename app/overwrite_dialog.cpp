/*
 * Asks what to do when an incoming entry would replace a file that already exists. Prepare fills
 * the read-only fields for both files and seeds the editable output name, and should be called
 * before the dialog is shown. Each button ends the dialog through done() with its own Result code.
 * Rename first makes sure the output name is usable. After the dialog closes, the caller reads
 * OutputName and DontAskAgain.
 */
#include "app/overwrite_dialog.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/size_text.h"

namespace orvex::app {

namespace {

QLineEdit* Field(QWidget* parent, const char* name, bool readOnly) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setReadOnly(readOnly);
    return e;
}

// The date in the locale's short form with the time to the second, so that two files of one
// day can be told apart.
QString DateAndTime(TDateTime days) {
    const QDateTime t = DateTimeFromDays(days);
    return QLocale::system().toString(t.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           t.time().toString(QStringLiteral("HH:mm:ss"));
}

// "name (n).ext" for the first n from 1 that names nothing in the file's folder.
QString FreeName(const QString& path) {
    const QFileInfo info(path);
    const QString base = info.completeBaseName();
    // completeBaseName keeps everything before the last dot, so "a.tar.gz" yields "a.tar (1).gz".
    // A name without an extension gets no trailing dot.
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    // The loop has no upper bound and returns the first free n. With "/d/a.txt" and "/d/a (1).txt"
    // present, it gives "/d/a (2).txt".
    for (int n = 1;; ++n) {
        const QString candidate =
            info.dir().filePath(QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix));
        // A dangling symlink is not reported by exists(), so isSymLink also rules out that name.
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink()) return candidate;
    }
}

QString Bytes(Int64 size) {
    return QString::number(size) + QObject::tr(" bytes");
}

} // namespace

TOverwrite_F::TOverwrite_F(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Overwrite_F"));
    setWindowTitle(tr("File Exists Warning "));

    nameA_ = Field(this, "FileNameA_T", true);
    dateA_ = Field(this, "DateA_T", true);
    sizeA_ = Field(this, "SizeA_T", true);
    nameB_ = Field(this, "FileNameB_T", true);
    dateB_ = Field(this, "DateB_T", true);
    sizeB_ = Field(this, "SizeB_T", true);
    output_ = Field(this, "Edit1", false);
    nameA_->setMinimumWidth(420);

    auto* form = new QFormLayout;
    form->addRow(tr("Replace file :"), nameA_);
    form->addRow(tr("Date  :"), dateA_);
    form->addRow(tr("Size  :"), sizeA_);
    form->addRow(tr("With file :"), nameB_);
    form->addRow(tr("Date  :"), dateB_);
    form->addRow(tr("Size  :"), sizeB_);
    form->addRow(tr("Output filename :"), output_);

    dontAsk_ = new QCheckBox(tr("Don't Ask again"), this);
    dontAsk_->setObjectName(QStringLiteral("CheckBox1"));

    auto* buttons = new QDialogButtonBox(this);
    // Each button carries its Result, which exec() returns through done(). autoDefault is off so
    // that Enter triggers only Yes, the one default button.
    auto add = [&](const QString& text, const char* name, Result result) {
        QPushButton* b = buttons->addButton(text, QDialogButtonBox::ActionRole);
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, result] { done(result); });
        return b;
    };
    add(tr("&Yes"), "ok_B", kYes)->setDefault(true);
    add(tr("&No"), "Cancel_B", kNo);
    add(tr("&Cancel"), "Help_B", kCancel);
    add(tr("Replace &all"), "ReplaceAll_B", kReplaceAll);
    add(tr("&Skip all"), "SkipAll_B", kSkipAll);
    QPushButton* rename = buttons->addButton(tr("&Rename"), QDialogButtonBox::ActionRole);
    rename->setObjectName(QStringLiteral("Rename_B"));
    rename->setAutoDefault(false);
    connect(rename, &QPushButton::clicked, this, [this] {
        // Rename must not hand back the existing file. An empty field, or one still naming that
        // file (compared through QFileInfo), is replaced with a free "name (n)" path.
        if (output_->text().isEmpty() || QFileInfo(output_->text()) == QFileInfo(existing_))
            output_->setText(FreeName(existing_));
        done(kRename);
    });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(dontAsk_);
    layout->addWidget(buttons);
    // The dialog's size is fixed to the layout's size hint.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TOverwrite_F::Prepare(const QString& existingPath, TDateTime existingDate, Int64 existingSize,
                           TDateTime entryDate, Int64 entrySize) {
    // Kept so that Rename can compare against the existing file and derive a free name from it.
    existing_ = existingPath;
    nameA_->setText(existingPath);
    dateA_->setText(DateAndTime(existingDate));
    sizeA_->setText(Bytes(existingSize));
    nameB_->setText(QFileInfo(existingPath).fileName());
    dateB_->setText(DateAndTime(entryDate));
    sizeB_->setText(Bytes(entrySize));
    // The output name starts as the existing path. The check box is cleared so an earlier answer
    // does not carry over when the dialog is reused.
    output_->setText(existingPath);
    dontAsk_->setChecked(false);
}

QString TOverwrite_F::OutputName() const {
    return output_->text();
}

bool TOverwrite_F::DontAskAgain() const {
    return dontAsk_->isChecked();
}

void TOverwrite_F::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Focus goes to the output name so a new name can be typed right away.
    output_->setFocus();
}

} // namespace orvex::app
