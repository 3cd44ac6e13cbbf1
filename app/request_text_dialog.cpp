#include "app/request_text_dialog.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvex::app {

TRequestTextValue_F::TRequestTextValue_F(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("RequestTextValue_F"));
    auto* layout = new QVBoxLayout(this);
    text_ = new QLineEdit(this);
    text_->setObjectName(QStringLiteral("TextValue_T"));
    text_->setMinimumWidth(300);
    layout->addWidget(text_);

    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(tr("&OK"), QDialogButtonBox::AcceptRole);
    ok_->setObjectName(QStringLiteral("ok_B"));
    ok_->setDefault(true);
    QPushButton* cancel = buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("Cancel_B"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(text_, &QLineEdit::textChanged, this,
            [this](const QString& t) { ok_->setEnabled(!t.trimmed().isEmpty()); });
    setFixedSize(sizeHint());
}

void TRequestTextValue_F::Prepare(const QString& caption) {
    setWindowTitle(caption);
    text_->clear();
    ok_->setEnabled(false);
    text_->setFocus();
}

QString TRequestTextValue_F::Value() const {
    return text_->text().trimmed();
}

void TRequestTextValue_F::accept() {
    // Enter reaches here through the default button even while it is disabled.
    if (!ok_->isEnabled()) return;
    text_->setText(text_->text().trimmed());
    QDialog::accept();
}

} // namespace orvex::app
