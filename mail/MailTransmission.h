#pragma once

#include <QByteArray>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

#include "mail/MailSender.h"
#include "mail/SecureMailSender.h"

namespace secure_client {
class Exchanges;
}
class TNMMsg;

// One mail transmission as a job: start() returns at once, and the job ends
// once, through `done`, with the Result of the file on the channel that
// secure_mail::choose takes for it (the plain wire without a channel).
// Nothing waits in a nested event loop: each pair of the plain wire
// is a TNMMsg::Post of the job's own client, and the private exchange runs
// beside the caller in secure_client::Exchanges.
// Destroying the job before it has ended (with its owner, the QObject parent)
// ends it as Outcome::Aborted, from the destructor, so `done` must not count
// on the owner then. The file is never touched. An ended job deletes itself
// from the event loop.
class MailTransmission : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(mail_sender::Result)>;

    struct Settings {
        QByteArray systemPath;    // "outbox\" and the bare name
        int port = 0;             // the recipient's plain mail port
        QByteArray localAddress;  // the opening pair's text and the lines' from-name
        int timeOutMs = mail_sender::kMailTimeOutMs;
        // Copied by the constructor; null: the plain wire alone.
        const secure_mail::Channel* channel = nullptr;
        // Told after each line pair of the plain wire.
        mail_sender::Progress progress;
    };

    MailTransmission(const Settings& settings, QObject* owner);
    ~MailTransmission() override;
    MailTransmission(const MailTransmission&) = delete;
    MailTransmission& operator=(const MailTransmission&) = delete;

    // Starts the transmission; `done` is called once, from the event loop
    // (never inside this call), or from the destructor as Aborted.
    void start(Done done);
    bool isRunning() const { return m_started && !m_ended; }

private:
    void begin();
    void privateEnded(const secure_client::Outcome& outcome);
    void startPlain();
    void postNext();
    void posted(const PostResult& post);
    void finish(const mail_sender::Result& ending);

    QByteArray m_path;
    int m_port;
    QByteArray m_localAddress;
    int m_timeOutMs;
    std::optional<secure_mail::Channel> m_channel;
    mail_sender::Progress m_progress;
    Done m_done;
    bool m_started = false;
    bool m_ended = false;
    mail_sender::Result m_result;  // as far as it has come
    secure_mail::Attempt m_attempt;
    std::unique_ptr<secure_client::Exchanges> m_exchanges;
    std::unique_ptr<mail_sender::Sequence> m_sequence;
    std::unique_ptr<TNMMsg> m_client;
};
