#include <gtest/gtest.h>

#include <QByteArrayList>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "chat/ChatFanOut.h"
#include "chat/ChatPane.h"
#include "mail/TransmissionQueue.h"
#include "tests/support/LogicSupport.h"

using chat::ChatFanOut;
using chat::PostOutcome;

namespace {

// The chat user list and the pane as plain data, with a post that a test
// scripts per user name. Posts end from the event loop, as real ones do:
// once a line's posts have all started, they end one by one in the order of
// each user's `endsAs` (list order by default), and what may happen while
// they wait is played by the script's `during` hook just before each ends.
struct Chat {
    struct User {
        QByteArray name;
        bool ticked;
        PostOutcome outcome = PostOutcome::Sent;
        int endsAs = 0;  // lower ends first; equal ones in the order started
    };
    struct Post {
        int index;
        QByteArray line;
    };

    explicit Chat(std::vector<User> list) : users(std::move(list)) {
        chat::FanOutHooks hooks;
        hooks.itemCount = [this] { return static_cast<int>(users.size()); };
        hooks.isTicked = [this](int i) { return users[static_cast<std::size_t>(i)].ticked; };
        hooks.untick = [this](int i) { users[static_cast<std::size_t>(i)].ticked = false; };
        hooks.itemText = [this](int i) { return users[static_cast<std::size_t>(i)].name; };
        hooks.post = [this](int i, const QByteArray& line, chat::PostDone done) {
            // Never a post of one line while another line's posts wait.
            for (const Pending& p : pending)
                if (p.post.line != line) mixedLines = true;
            startedAt.push_back(chatIndex);
            posts.push_back({i, line});
            const int endsAs = users[static_cast<std::size_t>(i)].endsAs;
            const PostOutcome outcome = users[static_cast<std::size_t>(i)].outcome;
            pending.push_back({{i, line}, endsAs, outcome, std::move(done)});
            if (pending.size() == 1) QTimer::singleShot(0, [this] { endPending(); });
        };
        hooks.appendLine = [this](const QByteArray& line) { pane.push_back(line); };
        hooks.appendOwnLine = [this](const QByteArray& line) {
            ownLines.push_back("own " + line);
            pane.push_back(line);
        };
        hooks.appendUnsentOwnLine = [this](const QByteArray& line) {
            ownLines.push_back("unsent " + line);
            pane.push_back(line);
        };
        hooks.holdWhileSending = [this] { return hold ? hold() : nullptr; };
        fanOut = std::make_unique<ChatFanOut>(std::move(hooks), chatIndex);
    }

    // Runs the event loop until every line has ended and no post waits.
    void settle() {
        while ((fanOut && fanOut->Sending()) || !pending.empty())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    std::size_t outstanding() const { return pending.size(); }
    // The posts' clients go without ever ending them.
    void dropPending() { pending.clear(); }

    std::vector<int> postedIndexes() const {
        std::vector<int> indexes;
        for (const Post& post : posts) indexes.push_back(post.index);
        return indexes;
    }

    std::vector<User> users;
    QByteArrayList pane;
    QByteArrayList ownLines;  // "own LINE" or "unsent LINE", by the hook that showed it
    std::vector<Post> posts;
    std::vector<int> startedAt;  // chatIndex as each post started
    std::function<void(int, const QByteArray&)> during;
    std::function<std::shared_ptr<void>()> hold;
    bool mixedLines = false;
    int mostAtOnce = 0;  // the most posts under way together
    qint32 chatIndex = 0;
    std::unique_ptr<ChatFanOut> fanOut;

private:
    struct Pending {
        Post post;
        int endsAs;
        PostOutcome outcome;
        chat::PostDone done;
    };

    void endPending() {
        if (pending.empty()) return;  // dropped
        std::vector<Pending> ending = std::move(pending);
        pending.clear();
        mostAtOnce = std::max(mostAtOnce, static_cast<int>(ending.size()));
        std::stable_sort(ending.begin(), ending.end(),
                         [](const Pending& a, const Pending& b) { return a.endsAs < b.endsAs; });
        for (Pending& p : ending) {
            if (during) during(p.post.index, p.post.line);
            p.done(p.outcome);
        }
    }

    std::vector<Pending> pending;
};

}  // namespace

TEST(ChatSlots, PositionsFromTwentyOnShareSlotZero) {
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {19, 19}, {20, 0}, {24, 0}, {44, 0}};
    for (const auto& [index, slot] : cases) EXPECT_EQ(chat::senderSlot(index), slot) << index;
}

TEST(ChatFanOut, PostsTheLineToTheTickedUsersInListOrderAfterShowingIt) {
    Chat chat({{"Ana", true}, {"Beto", false}, {"Caro", true}});
    chat.fanOut->enter("hola");
    chat.settle();
    EXPECT_EQ(chat.postedIndexes(), (std::vector<int>{0, 2}));
    for (const auto& post : chat.posts) EXPECT_EQ(post.line, QByteArray("hola"));
    EXPECT_EQ(chat.pane, QByteArrayList({"hola"}));
    EXPECT_TRUE(chat.users[0].ticked);
    EXPECT_TRUE(chat.users[2].ticked);
    EXPECT_FALSE(chat.fanOut->Sending());
}

TEST(ChatFanOut, NobodyTickedShowsTheLineAndThenSaysItWentNowhere) {
    const QByteArray note = ">>>> Nadie marcado: la l\xEDnea no se envi\xF3 ";
    Chat chat({{"Ana", false}});
    chat.fanOut->enter("solo");
    chat.settle();
    EXPECT_TRUE(chat.posts.empty());
    EXPECT_EQ(chat.pane, QByteArrayList({"solo", note}));
    // A line for named users that names nobody is no typed line: no note.
    chat.fanOut->enterFor("aviso", {});
    chat.settle();
    EXPECT_EQ(chat.pane, QByteArrayList({"solo", note, "aviso"}));
    // Someone ticked: no note.
    chat.users[0].ticked = true;
    chat.fanOut->enter("otra");
    chat.settle();
    EXPECT_EQ(chat.pane, QByteArrayList({"solo", note, "aviso", "otra"}));
}

// A typed line that goes to nobody shows through its own hook, before its
// note, so that the history can mark it; a line for named users, or one a
// ticked user failed, is an own line like any other.
TEST(ChatFanOut, OnlyATypedLineWithNobodyTickedShowsAsUnsent) {
    const QByteArray note = ">>>> Nadie marcado: la l\xEDnea no se envi\xF3 ";
    struct Case {
        const char* what;
        bool ticked;
        PostOutcome outcome;
        std::optional<std::vector<int>> recipients;  // none: a typed line
        QByteArrayList ownLines;
        QByteArrayList pane;
    };
    const Case cases[] = {
        {"nobody ticked", false, PostOutcome::Sent, std::nullopt, {"unsent l"}, {"l", note}},
        {"Ana ticked", true, PostOutcome::Sent, std::nullopt, {"own l"}, {"l"}},
        {"Ana ticked, gone",
         true,
         PostOutcome::Failed,
         std::nullopt,
         {"own l"},
         {"l", ">>>> Ana Desconectado "}},
        {"for nobody named", false, PostOutcome::Sent, std::vector<int>{}, {"own l"}, {"l"}},
        {"for Ana, not ticked", false, PostOutcome::Sent, std::vector<int>{0}, {"own l"}, {"l"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Chat chat({{"Ana", c.ticked, c.outcome}});
        if (c.recipients)
            chat.fanOut->enterFor("l", *c.recipients);
        else
            chat.fanOut->enter("l");
        chat.settle();
        EXPECT_EQ(chat.ownLines, c.ownLines);
        EXPECT_EQ(chat.pane, c.pane);
    }
}

TEST(ChatFanOut, AFailedUserIsUntickedWithANoteAndTheOthersStillGetTheLine) {
    Chat chat({{"Ana", true, PostOutcome::Failed},
               {"Beto", true},
               {"Caro", true, PostOutcome::Failed},
               {"Dani", true}});
    chat.fanOut->enter("hola");
    chat.settle();
    EXPECT_EQ(chat.postedIndexes(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(chat.pane,
              QByteArrayList({"hola", ">>>> Ana Desconectado ", ">>>> Caro Desconectado "}));
    EXPECT_FALSE(chat.users[0].ticked);
    EXPECT_TRUE(chat.users[1].ticked);
    EXPECT_FALSE(chat.users[2].ticked);
    EXPECT_TRUE(chat.users[3].ticked);
}

// A silent user's post ends last, a refusing one's first: the line's posts
// are all under way together, and the notes still come in list order.
TEST(ChatFanOut, AllPostsOfALineRunTogetherAndTheNotesFollowInListOrder) {
    struct Case {
        const char* what;
        std::vector<int> endsAs;  // per user
    };
    for (const Case& c : {Case{"list order", {0, 0, 0, 0, 0}}, Case{"reversed", {4, 3, 2, 1, 0}},
                          Case{"mixed", {2, 0, 3, 1, 0}}}) {
        SCOPED_TRACE(c.what);
        Chat chat({{"Ana", true, PostOutcome::Failed},
                   {"Beto", true},
                   {"Caro", true, PostOutcome::Failed},
                   {"Dani", false},
                   {"Eva", true, PostOutcome::Failed}});
        for (std::size_t i = 0; i < c.endsAs.size(); ++i) chat.users[i].endsAs = c.endsAs[i];
        chat.fanOut->enter("hola");
        chat.settle();
        EXPECT_EQ(chat.mostAtOnce, 4);
        EXPECT_EQ(chat.pane, QByteArrayList({"hola", ">>>> Ana Desconectado ",
                                             ">>>> Caro Desconectado ", ">>>> Eva Desconectado "}));
        EXPECT_FALSE(chat.users[0].ticked);
        EXPECT_TRUE(chat.users[1].ticked);
        EXPECT_FALSE(chat.users[4].ticked);
    }
}

TEST(ChatFanOut, ChatIndexFollowsTheLoop) {
    Chat chat({{"Ana", true}, {"Beto", false}, {"Caro", true}});
    chat.fanOut->enter("x");
    chat.settle();
    EXPECT_EQ(chat.startedAt, (std::vector<int>{0, 2}));
    EXPECT_EQ(chat.chatIndex, 3);
}

TEST(ChatFanOut, TicksAndTheCountAreReadAsALineStartsAndChangesCountFromTheNext) {
    Chat chat({{"Ana", true}, {"Beto", false}, {"Caro", true}});
    // While the line's posts wait, the user ticks Beto, unticks Caro, and a
    // new item arrives ticked: the line under way keeps its recipients.
    chat.during = [&](int index, const QByteArray& line) {
        if (index != 0 || line != "uno") return;
        chat.users[1].ticked = true;
        chat.users[2].ticked = false;
        chat.users.push_back({"Dani", true});
    };
    chat.fanOut->enter("uno");
    chat.settle();
    EXPECT_EQ(chat.postedIndexes(), (std::vector<int>{0, 2}));
    chat.fanOut->enter("dos");
    chat.settle();
    EXPECT_EQ(chat.postedIndexes(), (std::vector<int>{0, 2, 0, 1, 3}));
}

TEST(ChatFanOut, AShrinkingListEndsTheLoopWithoutTouchingItemsThatAreGone) {
    Chat chat({{"Ana", true, PostOutcome::Failed}, {"Beto", true, PostOutcome::Failed}});
    chat.during = [&](int, const QByteArray&) { chat.users.resize(1); };
    chat.fanOut->enter("x");
    chat.settle();
    EXPECT_EQ(chat.postedIndexes(), (std::vector<int>{0, 1}));
    EXPECT_EQ(chat.pane, QByteArrayList({"x", ">>>> Ana Desconectado "}));
    EXPECT_FALSE(chat.users[0].ticked);
}

TEST(ChatFanOut, EnterDuringAPostIsQueuedAndSentAfterTheLineUnderWay) {
    Chat chat({{"Ana", true}, {"Beto", true, PostOutcome::Failed}, {"Caro", true}});
    chat.during = [&](int index, const QByteArray& line) {
        if (line == "uno" && index == 0) {
            chat.fanOut->enter("dos");
            chat.fanOut->enter("tres");
            EXPECT_EQ(chat.fanOut->queued(), 2);
        }
    };
    chat.fanOut->enter("uno");
    chat.settle();
    // A line's posts start only once the line before has ended everywhere:
    // the loop was not entered a second time, and each user has line n
    // before line n+1.
    EXPECT_FALSE(chat.mixedLines);
    QByteArrayList lines;
    for (const auto& post : chat.posts) lines.push_back(post.line);
    EXPECT_EQ(lines, QByteArrayList({"uno", "uno", "uno", "dos", "dos", "tres", "tres"}));
    // Each line shows when its turn comes, followed by its own notes; Beto,
    // unticked by the first line, gets neither of the later ones.
    EXPECT_EQ(chat.pane, QByteArrayList({"uno", ">>>> Beto Desconectado ", "dos", "tres"}));
    EXPECT_EQ(chat.fanOut->queued(), 0);
    EXPECT_FALSE(chat.fanOut->Sending());
}

TEST(ChatFanOut, AnUnwoundPostStopsQuietlyAndDropsWhatIsQueued) {
    Chat chat(
        {{"Ana", true, PostOutcome::Failed}, {"Beto", true, PostOutcome::Unwound}, {"Caro", true}});
    chat.during = [&](int index, const QByteArray& line) {
        if (index == 0 && line == "uno") chat.fanOut->enter("dos");
    };
    chat.fanOut->enter("uno");
    chat.settle();
    EXPECT_EQ(chat.postedIndexes(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(chat.pane, QByteArrayList({"uno"}));
    EXPECT_TRUE(chat.users[0].ticked);  // no untick, no note
    EXPECT_TRUE(chat.users[1].ticked);
    EXPECT_EQ(chat.fanOut->queued(), 0);
    EXPECT_FALSE(chat.fanOut->Sending());
    // The chat works again afterwards.
    chat.users[0].outcome = PostOutcome::Sent;
    chat.users[1].outcome = PostOutcome::Sent;
    chat.fanOut->enter("tres");
    chat.settle();
    EXPECT_EQ(chat.pane, QByteArrayList({"uno", "tres"}));
    EXPECT_EQ(chat.postedIndexes(), (std::vector<int>{0, 1, 2, 0, 1, 2}));
}

TEST(ChatFanOut, DestroyedWhileAPostWaitsTouchesNothingAfterwards) {
    Chat chat({{"Ana", true, PostOutcome::Failed}, {"Beto", true}});
    chat.during = [&](int, const QByteArray&) { chat.fanOut.reset(); };
    // The loop returns from the destroyed object's call without touching it
    // (sanitizer builds catch any use after free here).
    ChatFanOut* fanOut = chat.fanOut.get();
    fanOut->enter("x");
    chat.settle();
    EXPECT_EQ(chat.postedIndexes(), (std::vector<int>{0, 1}));
    EXPECT_EQ(chat.pane, QByteArrayList({"x"}));
    EXPECT_TRUE(chat.users[0].ticked);
}

TEST(ChatFanOut, ALineForNamedUsersGoesToThemOnlyWhateverTheTicksAndUnticksOnlyTheUnreached) {
    Chat chat({{"Ana", true},
               {"Beto", false, PostOutcome::Failed},
               {"Caro", false},
               {"Dani", true, PostOutcome::Failed}});
    // A tick that an incoming line makes meanwhile does not add a recipient.
    chat.during = [&](int, const QByteArray&) { chat.users[2].ticked = true; };
    chat.fanOut->enterFor("aviso", {1, 3});
    chat.settle();
    EXPECT_EQ(chat.postedIndexes(), (std::vector<int>{1, 3}));
    EXPECT_EQ(chat.pane,
              QByteArrayList({"aviso", ">>>> Beto Desconectado ", ">>>> Dani Desconectado "}));
    EXPECT_TRUE(chat.users[0].ticked);
    EXPECT_FALSE(chat.users[3].ticked);
}

TEST(ChatFanOut, ATypedLineQueuedBehindALineForNamedUsersGoesToTheTickedOnes) {
    Chat chat({{"Ana", true}, {"Beto", false}});
    chat.during = [&](int, const QByteArray& line) {
        if (line == "aviso") chat.fanOut->enter("tecleada");
    };
    chat.fanOut->enterFor("aviso", {1});
    chat.settle();
    ASSERT_EQ(chat.posts.size(), 2u);
    EXPECT_EQ(chat.posts[0].index, 1);
    EXPECT_EQ(chat.posts[1].index, 0);
    EXPECT_EQ(chat.posts[1].line, QByteArray("tecleada"));
}

// A mail asked for while a line goes out (the retry timer, a composed
// message) starts once the line has reached every ticked user, not inside
// one of its posts, where the next user would wait for the whole message.
// A line typed during the mail still goes at once.
TEST(ChatFanOut, MailAskedForDuringALineStartsWhenTheLineHasReachedEveryone) {
    testing_support::WorkFolder folder;
    folder.write(QStringLiteral("outbox/a.txt"), "x");
    Chat chat({{"Ana", true}, {"Beto", true}});
    std::vector<QByteArray> log;
    TransmissionQueue mail(
        [&](const QByteArray& path, const TransmissionQueue::Ended& ended) {
            log.push_back("mail " + path);
            EXPECT_FALSE(chat.fanOut->Sending()) << "a mail inside a chat post";
            chat.fanOut->enter("durante");  // typed while the mail waits
            ended(true);
        },
        [] { return QByteArrayList{"outbox\\a.txt"}; }, [](bool) {}, [](bool) {});
    chat.hold = [&] { return mail.hold(); };
    chat.during = [&](int index, const QByteArray& line) {
        log.push_back("chat " + QByteArray::number(index) + " " + line);
        if (index == 0 && line == "hola") {
            mail.retryPass();
            EXPECT_FALSE(mail.busy());
        }
    };
    chat.fanOut->enter("hola");
    chat.settle();
    EXPECT_EQ(log, (std::vector<QByteArray>{"chat 0 hola", "chat 1 hola", "mail outbox\\a.txt",
                                            "chat 0 durante", "chat 1 durante"}));
    EXPECT_FALSE(mail.busy());
    EXPECT_FALSE(chat.fanOut->Sending());
}

// enter() returns with the posts under way; they end, the notes come and the
// queued line starts on the loop the caller runs, at its own depth, never in
// a loop of the fan-out's.
TEST(ChatFanOut, ALineGoesOnFromTheCallersLoopWhileItsPostsAreOutstanding) {
    Chat chat({{"Ana", true}, {"Beto", true, PostOutcome::Failed}});
    QEventLoop main;
    chat.hold = [&] { return std::shared_ptr<void>(nullptr, [&](void*) { main.quit(); }); };
    std::vector<int> depths;
    chat.during = [&](int, const QByteArray&) {
        depths.push_back(QThread::currentThread()->loopLevel());
    };
    chat.fanOut->enter("uno");
    ASSERT_TRUE(chat.fanOut->Sending());
    EXPECT_EQ(chat.outstanding(), 2u);
    EXPECT_EQ(chat.pane, QByteArrayList({"uno"}));
    chat.fanOut->enter("dos");
    EXPECT_EQ(chat.fanOut->queued(), 1);
    // The hold goes as the queue empties, and ends this loop.
    main.exec();
    EXPECT_EQ(depths, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(chat.postedIndexes(), (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(chat.pane, QByteArrayList({"uno", ">>>> Beto Desconectado ", "dos"}));
    EXPECT_FALSE(chat.fanOut->Sending());
}

// The window may go with a line's posts under way; their callbacks come
// later (a client ending them as it goes) or never. Nothing is touched by
// them, the queued line does not start, and the hold goes with the fan-out.
TEST(ChatFanOut, DestroyedWithPostsOutstandingLetsTheHoldGoAndTouchesNothingLater) {
    for (const bool postsEnd : {true, false}) {
        SCOPED_TRACE(postsEnd ? "the posts end later" : "the posts never end");
        Chat chat({{"Ana", true, PostOutcome::Failed}, {"Beto", true}});
        int holds = 0;
        chat.hold = [&] {
            ++holds;
            return std::shared_ptr<void>(nullptr, [&](void*) { --holds; });
        };
        chat.fanOut->enter("uno");
        chat.fanOut->enter("dos");
        ASSERT_EQ(chat.outstanding(), 2u);
        EXPECT_EQ(holds, 1);
        chat.fanOut.reset();
        EXPECT_EQ(holds, 0);
        if (postsEnd)
            chat.settle();
        else
            chat.dropPending();
        // A turn more for anything the ends may have queued.
        QCoreApplication::processEvents();
        EXPECT_EQ(chat.outstanding(), 0u);
        EXPECT_EQ(chat.postedIndexes(), (std::vector<int>{0, 1}));
        EXPECT_EQ(chat.pane, QByteArrayList({"uno"}));
        EXPECT_TRUE(chat.users[0].ticked);
        EXPECT_EQ(holds, 0);
    }
}
