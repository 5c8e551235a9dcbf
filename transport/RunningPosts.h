#pragma once

#include <QByteArray>
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transport/NMMsg.h"
#include "transport/PostExchange.h"

// The posts one client has under way at once (TNMMsg::Post). Each exchange
// runs in the event loop from its start; its end is handed to its caller
// from a turn of the loop of its own, never from inside the waiter's
// dispatch, where a caller that destroyed the client would free the
// exchanges the dispatch still walks.
class RunningPosts {
public:
    using Done = std::function<void(const PostResult&)>;

    explicit RunningPosts(QObject* owner) : m_owner(owner) {}
    // What still runs ends with its client, as a post unwound; one that had
    // ended but was not told yet is told how it ended.
    ~RunningPosts();
    RunningPosts(const RunningPosts&) = delete;
    RunningPosts& operator=(const RunningPosts&) = delete;

    void start(std::shared_ptr<ReplyWaiter> waiter, const QByteArray& host, quint16 port,
               QByteArray request, int timeOutMs, int replyTimeOutMs, Done done);

    // A post that fails before anything is sent still ends from the loop.
    void fail(SockErrorKind kind, const std::string& error, Done done);

private:
    struct Post {
        std::unique_ptr<transport::PostExchange> exchange;
        Done done;
        PostResult result;
        bool ended = false;
    };

    Post* add(Done done);
    void ended(Post* post);
    void deliver();
    // Tells the caller how its post ended; touches nothing but the post.
    static void finish(Post& post);

    QObject* m_owner;
    std::vector<std::unique_ptr<Post>> m_posts;
    std::vector<Post*> m_endOrder;
    bool m_deliveryAsked = false;
};
