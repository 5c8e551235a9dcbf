#include "chat/ui/ReachCheckDialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <memory>
#include <stop_token>
#include <utility>

#include "platform/Win1252.h"
#include "platform/WorkerThread.h"
#include "platform/ui/Application.h"

namespace {

// Runs one check for its dialog. Closed, the dialog asks the check to stop,
// which it does at its next step or wait; the dialog goes once the check has
// ended, and nothing is shown from a check that was stopped. Destroyed with
// its dialog, it stops and joins the check, so none outlives the window
// that asked for it.
class ReachCheckRun : public QObject {
    Q_OBJECT

public:
    ReachCheckRun(QPlainTextEdit* report, QByteArray address, std::vector<address_book::Entry> book,
                  presence::ReachCheckOptions options)
        : QObject(report) {
        m_worker.start([this, report, address = std::move(address), book = std::move(book),
                        options](const std::stop_token& token) {
            auto result = std::make_shared<presence::ReachReport>(
                presence::checkReach(address, book, options, token));
            // Queued to this object, which outlives the thread: dropped
            // when it is gone before the call comes.
            QMetaObject::invokeMethod(
                this,
                [this, report, result] {
                    if (!result->stopped)
                        report->setPlainText(result->lines.join(QLatin1Char('\n')));
                    m_ended = true;
                    emit ended();
                },
                Qt::QueuedConnection);
        });
    }
    ~ReachCheckRun() override { m_worker.stop(); }

    bool hasEnded() const { return m_ended; }
    void stop() { m_worker.requestStop(); }

signals:
    void ended();

private:
    bool m_ended = false;
    WorkerThread m_worker;  // last: stopped and joined before the rest goes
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

    // The dialog owns the check. Closed before the check ends, it asks it to
    // stop and hides; it goes once the check's thread is done, which is soon,
    // since every step and wait of the check watches the stop.
    auto* run = new ReachCheckRun(report, address, book, options);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, run] {
        if (run->hasEnded()) {
            dialog->deleteLater();
            return;
        }
        QObject::connect(run, &ReachCheckRun::ended, dialog, &QObject::deleteLater);
        run->stop();
    });
    dialog->show();
    return dialog;
}

#include "ReachCheckDialog.moc"
