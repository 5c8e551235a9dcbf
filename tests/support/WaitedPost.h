#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "mail/MailTransmission.h"
#include "transport/NMMsg.h"
#include "transport/SecureExchanges.h"

// Tests and benchmarks that send a few pairs in a row, and wait for each
// before the next: the program itself never waits, it goes on from each
// post's end (TNMMsg::Post, MailTransmission).
namespace testing_support {

// A pair that could not be handed over, and why.
class PostFailed : public std::runtime_error {
public:
    PostFailed(const std::string& what, SockErrorKind kind)
        : std::runtime_error(what), m_kind(kind) {}
    SockErrorKind kind() const { return m_kind; }

private:
    SockErrorKind m_kind;
};

// Posts one pair with the client's fields as they are, and returns the reply
// once it has come, the event loop turning meanwhile; throws PostFailed.
inline QByteArray waitedPost(TNMMsg& client, const QByteArray& text) {
    QEventLoop loop;
    std::optional<PostResult> ended;
    client.Post(text, [&](const PostResult& post) {
        ended = post;
        loop.quit();
    });
    if (!ended) loop.exec();
    if (!ended->handedOver) throw PostFailed(ended->error, ended->kind);
    return ended->reply;
}

// Posts `text` `count` times one after the other, each from the end of the
// one before, as the mail job does, in one event loop; the posts not
// handed over, or answered without a byte.
inline int chainedPosts(TNMMsg& client, int count, const QByteArray& text) {
    QEventLoop loop;
    int left = count;
    int failed = 0;
    std::function<void()> next;
    next = [&] {
        if (left == 0) return loop.quit();
        --left;
        client.Post(text, [&](const PostResult& post) {
            if (!post.handedOver || post.reply.isEmpty()) ++failed;
            next();
        });
    };
    next();
    if (count > 0) loop.exec();
    return failed;
}

// One mail transmission as the session starts it, and its result once it
// has ended.
inline mail_sender::Result waitedTransmission(const MailTransmission::Settings& settings) {
    QEventLoop loop;
    std::optional<mail_sender::Result> ended;
    (new MailTransmission(settings, nullptr))->start([&](mail_sender::Result result) {
        ended = std::move(result);
        loop.quit();
    });
    if (!ended) loop.exec();
    return *ended;
}

// The same for the outbox file at `systemPath`, over `channel` when given.
inline mail_sender::Result waitedTransmission(const secure_mail::Channel* channel,
                                              const QByteArray& systemPath, int port,
                                              const QByteArray& localAddress,
                                              const mail_sender::Progress& progress = {},
                                              int timeOutMs = mail_sender::kMailTimeOutMs) {
    MailTransmission::Settings settings;
    settings.systemPath = systemPath;
    settings.port = port;
    settings.localAddress = localAddress;
    settings.timeOutMs = timeOutMs;
    settings.channel = channel;
    settings.progress = progress;
    return waitedTransmission(settings);
}

// One exchange on the private channel, and its outcome once it has ended.
inline secure_client::Outcome waitedExchange(
    const std::shared_ptr<secure_channel::Context>& context,
    const secure_client::Settings& settings, const QList<secure_client::Pair>& pairs) {
    secure_client::Exchanges exchanges;
    QEventLoop loop;
    std::optional<secure_client::Outcome> ended;
    exchanges.start(context, settings, pairs, [&](secure_client::Outcome outcome) {
        ended = std::move(outcome);
        loop.quit();
    });
    if (!ended) loop.exec();
    return std::move(*ended);
}

}  // namespace testing_support
