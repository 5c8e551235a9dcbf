#include "mail/MailTransmission.h"

#include <QMetaObject>
#include <QPointer>

#include "transport/NMMsg.h"
#include "transport/SecureExchanges.h"

using mail_sender::Outcome;
using mail_sender::Result;

MailTransmission::MailTransmission(const Settings& settings, QObject* owner)
    : QObject(owner),
      m_path(settings.systemPath),
      m_port(settings.port),
      m_localAddress(settings.localAddress),
      m_timeOutMs(settings.timeOutMs),
      m_channel(settings.channel != nullptr ? std::optional(*settings.channel) : std::nullopt),
      m_progress(settings.progress) {}

MailTransmission::~MailTransmission() {
    const bool running = isRunning();
    m_ended = true;
    // Their ends, told from here on, are not taken: the job ends below.
    m_client.reset();
    m_exchanges.reset();
    if (!running) return;
    Result aborted = m_result;
    aborted.outcome = Outcome::Aborted;
    aborted.kind = SockErrorKind::Aborted;
    aborted.detail = "the transmission was stopped before it ended";
    const Done done = std::move(m_done);
    done(aborted);
}

void MailTransmission::start(Done done) {
    Q_ASSERT(!m_started);
    m_started = true;
    m_done = std::move(done);
    QMetaObject::invokeMethod(this, &MailTransmission::begin, Qt::QueuedConnection);
}

void MailTransmission::begin() {
    if (!m_channel) return startPlain();
    m_attempt = secure_mail::choose(&*m_channel, m_path, m_localAddress, m_timeOutMs);
    m_result = m_attempt.result;
    switch (m_attempt.way) {
        case secure_mail::Attempt::Way::Finished:
            return finish(m_attempt.result);
        case secure_mail::Attempt::Way::Plain:
            return startPlain();
        case secure_mail::Attempt::Way::Private:
            break;
    }
    m_exchanges = std::make_unique<secure_client::Exchanges>();
    m_exchanges->start(m_channel->context, m_attempt.settings, m_attempt.pairs,
                       [this](const secure_client::Outcome& outcome) { privateEnded(outcome); });
}

void MailTransmission::privateEnded(const secure_client::Outcome& outcome) {
    if (m_ended) return;
    if (std::optional<Result> result = secure_mail::afterPrivate(*m_channel, m_attempt, outcome))
        return finish(*result);
    startPlain();
}

void MailTransmission::startPlain() {
    m_client = std::make_unique<TNMMsg>();
    m_client->TimeOut = m_timeOutMs;
    m_client->ReportLevel = mail_sender::kMailReportLevel;
    m_client->Port = m_port;
    m_result = Result{};
    m_sequence = std::make_unique<mail_sender::Sequence>(m_path, m_localAddress);
    if (!m_sequence->check(m_result)) return finish(m_result);
    m_client->Host = m_result.host;
    postNext();
}

void MailTransmission::postNext() {
    mail_sender::Sequence::Pair pair;
    if (!m_sequence->next(pair, m_result)) return finish(m_result);
    m_client->FromName = pair.fromName;
    m_client->DeferredReply = pair.deferredReply;
    m_client->Post(pair.text, [this](const PostResult& post) { posted(post); });
}

void MailTransmission::posted(const PostResult& post) {
    if (m_ended) return;
    if (!post.handedOver) {
        m_result.outcome =
            post.kind == SockErrorKind::Aborted ? Outcome::Aborted : Outcome::PostFailed;
        m_result.kind = post.kind;
        m_result.detail = QByteArray::fromStdString(post.error);
        return finish(m_result);
    }
    if (!m_sequence->answered(post.reply, m_result)) return finish(m_result);
    if (m_sequence->carriedLine() && m_progress) {
        // The one told may destroy the job.
        const QPointer<MailTransmission> self(this);
        m_progress(m_sequence->sent(), m_sequence->total());
        if (!self) return;
    }
    postNext();
}

void MailTransmission::finish(const Result& ending) {
    if (m_ended) return;
    m_ended = true;
    // A copy: `ending` may be the job's own, and `done` may delete the job.
    Result result = ending;
    // Asked first: `done` may delete the job itself, which drops the request.
    deleteLater();
    const Done done = std::move(m_done);
    done(std::move(result));
}
