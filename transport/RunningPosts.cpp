#include "transport/RunningPosts.h"

#include <QMetaObject>
#include <algorithm>

using transport::PostExchange;

RunningPosts::~RunningPosts() {
    std::vector<std::unique_ptr<Post>> running = std::move(m_posts);
    for (const std::unique_ptr<Post>& post : running) {
        if (!post->ended) {
            post->exchange.reset();
            post->result = PostResult{false,
                                      SockErrorKind::Aborted,
                                      "the message client was destroyed during the post",
                                      {}};
        }
        finish(*post);
    }
}

void RunningPosts::start(std::shared_ptr<ReplyWaiter> waiter, const QByteArray& host, quint16 port,
                         QByteArray request, int timeOutMs, int replyTimeOutMs, Done done) {
    Post* post = add(std::move(done));
    post->exchange =
        std::make_unique<PostExchange>(std::move(waiter), host, port, std::move(request), timeOutMs,
                                       replyTimeOutMs, [this, post] { ended(post); });
    post->exchange->driveFromLoop();
}

void RunningPosts::fail(SockErrorKind kind, const std::string& error, Done done) {
    Post* post = add(std::move(done));
    post->result = PostResult{false, kind, error, {}};
    ended(post);
}

RunningPosts::Post* RunningPosts::add(Done done) {
    m_posts.push_back(std::make_unique<Post>());
    m_posts.back()->done = std::move(done);
    return m_posts.back().get();
}

void RunningPosts::ended(Post* post) {
    post->ended = true;
    m_endOrder.push_back(post);
    if (m_deliveryAsked) return;
    m_deliveryAsked = true;
    QMetaObject::invokeMethod(
        m_owner, [this] { deliver(); }, Qt::QueuedConnection);
}

void RunningPosts::deliver() {
    m_deliveryAsked = false;
    std::vector<std::unique_ptr<Post>> ended;
    for (Post* post : m_endOrder) {
        const auto at = std::find_if(m_posts.begin(), m_posts.end(),
                                     [post](const auto& p) { return p.get() == post; });
        ended.push_back(std::move(*at));
        m_posts.erase(at);
    }
    m_endOrder.clear();
    // A caller may destroy the client, and this with it: from here only
    // what is held here is touched.
    for (const std::unique_ptr<Post>& post : ended) finish(*post);
}

void RunningPosts::finish(Post& post) {
    if (post.exchange) {
        const PostExchange& exchange = *post.exchange;
        const bool handedOver = exchange.outcome() == PostExchange::Outcome::Replied;
        post.result = PostResult{handedOver, handedOver ? SockErrorKind::Other : exchange.kind(),
                                 exchange.error(), exchange.reply()};
        post.exchange.reset();
    }
    post.done(post.result);
}
