#include "chat/ui/ReachCheckDialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QThread>
#include <QVBoxLayout>
#include <memory>

#include "platform/Win1252.h"
#include "platform/ui/Application.h"

QDialog* showReachCheck(QWidget* parent, const QByteArray& address,
                        const std::vector<address_book::Entry>& book,
                        const presence::ReachCheckOptions& options) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("ReachCheck"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(win1252::toUnicode(application::title()));
    auto* report = new QPlainTextEdit(dialog);
    report->setObjectName(QStringLiteral("report"));
    report->setReadOnly(true);
    report->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    report->setPlainText(
        QStringLiteral("Comprobando la conexión con «%1»…").arg(win1252::toUnicode(address)));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(report);
    layout->addWidget(buttons);
    dialog->resize(520, 240);

    // The thread is not the dialog's: closed before the check ends, the
    // dialog goes at once and the thread frees itself when the check is done.
    auto result = std::make_shared<presence::ReachReport>();
    QThread* check = QThread::create([result, address, book, options] {
        *result = presence::checkReach(address, book, options);
    });
    QObject::connect(check, &QThread::finished, check, &QObject::deleteLater);
    QObject::connect(check, &QThread::finished, report, [report, result] {
        report->setPlainText(result->lines.join(QLatin1Char('\n')));
    });
    check->start();
    dialog->show();
    return dialog;
}
