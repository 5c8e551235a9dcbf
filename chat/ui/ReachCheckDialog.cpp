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

namespace {

// Holds a thread for its parent and, as it is destroyed, waits for it to end
// and deletes it, so that no check outlives the window that asked for it.
class ReachCheckThread : public QObject {
public:
    ReachCheckThread(QThread* check, QObject* parent) : QObject(parent), m_thread(check) {
        m_thread->start();
    }
    ~ReachCheckThread() override {
        m_thread->quit();
        m_thread->wait();
    }
    QThread* thread() const { return m_thread.get(); }

private:
    std::unique_ptr<QThread> m_thread;
};

}  // namespace

QDialog* showReachCheck(QWidget* parent, const QByteArray& address,
                        const std::vector<address_book::Entry>& book,
                        const presence::ReachCheckOptions& options) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("ReachCheck"));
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

    // The dialog owns the check's thread and ends it by waiting for it (the
    // check is bounded by its time-outs). Closed before the check ends, it
    // only hides and goes once the thread is done, so closing never waits.
    auto result = std::make_shared<presence::ReachReport>();
    auto* owner = new ReachCheckThread(QThread::create([result, address, book, options] {
                                           *result = presence::checkReach(address, book, options);
                                       }),
                                       dialog);
    QThread* check = owner->thread();
    QObject::connect(check, &QThread::finished, report, [report, result] {
        report->setPlainText(result->lines.join(QLatin1Char('\n')));
    });
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, check] {
        if (check->isFinished())
            dialog->deleteLater();
        else
            QObject::connect(check, &QThread::finished, dialog, &QObject::deleteLater);
    });
    dialog->show();
    return dialog;
}
