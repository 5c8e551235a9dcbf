#include <gtest/gtest.h>

#include <QByteArrayList>
#include <memory>
#include <vector>

#include "chat/ChatFanOut.h"
#include "chat/ChatPane.h"
#include "mail/TransmissionQueue.h"
#include "tests/support/LogicSupport.h"

using chat::ChatFanOut;
using chat::PostOutcome;

namespace {

// The chat user list and the pane as plain data, with a post that a test
// scripts per user name. Posts run synchronously here; what a waiting post
// lets happen meanwhile is played by the script's `during` hook.
struct Chat {
    struct User {
        QByteArray name;
        bool ticked;
        PostOutcome outcome = PostOutcome::Sent;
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
        hooks.post = [this](int i, const QByteArray& line) {
            posts.push_back({i, line});
            // Taken first: `during` may remove the user from the list.
            const PostOutcome outcome = users[static_cast<std::size_t>(i)].outcome;
            ++depth;
            deepest = std::max(deepest, depth);
            if (during) during(i, line);
            --depth;
            return outcome;
        };
        hooks.appendLine = [this](const QByteArray& line) { pane.push_back(line); };
        hooks.holdWhileSending = [this] { return hold ? hold() : nullptr; };
        fanOut = std::make_unique<ChatFanOut>(std::move(hooks), chatIndex);
    }

    std::vector<int> postedIndexes() const {
        std::vector<int> indexes;
        for (const Post& post : posts) indexes.push_back(post.index);
        return indexes;
    }

    std::vector<User> users;
    QByteArrayList pane;
    std::vector<Post> posts;
    std::function<void(int, const QByteArray&)> during;
    std::function<std::shared_ptr<void>()> hold;
    int depth = 0;
    int deepest = 0;
    qint32 chatIndex = 0;
    std::unique_ptr<ChatFanOut> fanOut;
};

}  // namespace

TEST(ChatSlots, PositionsFromTwentyOnShareSlotZero) {
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {19, 19}, {20, 0}, {24, 0}, {44, 0}};
    for (const auto& [index, slot] : cases) EXPECT_EQ(chat::senderSlot(index), slot) << index;
}

TEST(ChatFanOut, PostsTheLineToTheTickedUsersInListOrderAfterShowingIt) {
    Chat chat({{"Ana", true}, {"Beto", false}, {"Caro", true}});
    chat.fanOut->enter("hola");
    EXPECT_EQ(chat.postedIndexes(), (std::vector<int>{0, 2}));
    for (const auto& post : chat.posts) EXPECT_EQ(post.line, QByteArray("hola"));
    EXPECT_EQ(chat.pane, QByteArrayList({"hola"}));
    EXPECT_TRUE(chat.users[0].ticked);
    EXPECT_TRUE(chat.users[2].ticked);
    EXPECT_FALSE(chat.fanOut->Sending());
}

TEST(ChatFanOut, NobodyTickedStillShowsTheLine) {
    Chat chat({{"Ana", false}});
    chat.fanOut->enter("solo");
    EXPECT_TRUE(chat.posts.empty());
    EXPECT_EQ(chat.pane, QByteArrayList({"solo"}));
}

TEST(ChatFanOut, AFailedUserIsUntickedWithANoteAndTheOthersStillGetTheLine) {
    Chat chat({{"Ana", true, PostOutcome::Failed},
               {"Beto", true},
               {"Caro", true, PostOutcome::Failed},
               {"Dani", true}});
    chat.fanOut->enter("hola");
    EXPECT_EQ(chat.postedIndexes(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(chat.pane,
              QByteArrayList({"hola", ">>>> Ana Desconectado ", ">>>> Caro Desconectado "}));
    EXPECT_FALSE(chat.users[0].ticked);
    EXPECT_TRUE(chat.users[1].ticked);
    EXPECT_FALSE(chat.users[2].ticked);
    EXPECT_TRUE(chat.users[3].ticked);
}

TEST(ChatFanOut, ChatIndexFollowsTheLoop) {
    Chat chat({{"Ana", true}, {"Beto", false}, {"Caro", true}});
    std::vector<int> seen;
    chat.during = [&](int, const QByteArray&) { seen.push_back(chat.chatIndex); };
    chat.fanOut->enter("x");
    EXPECT_EQ(seen, (std::vector<int>{0, 2}));
    EXPECT_EQ(chat.chatIndex, 3);
}

TEST(ChatFanOut, TicksAndTheItemCountAreReadAnewAtEachPass) {
    Chat chat({{"Ana", true}, {"Beto", false}, {"Caro", true}});
    // While the first post waits, the user ticks Beto, unticks Caro, and a
    // new item arrives ticked: each counts for the items still to visit.
    chat.during = [&](int index, const QByteArray&) {
        if (index != 0) return;
        chat.users[1].ticked = true;
        chat.users[2].ticked = false;
        chat.users.push_back({"Dani", true});
    };
    chat.fanOut->enter("x");
    EXPECT_EQ(chat.postedIndexes(), (std::vector<int>{0, 1, 3}));
}

TEST(ChatFanOut, AShrinkingListEndsTheLoopWithoutTouchingItemsThatAreGone) {
    Chat chat({{"Ana", true, PostOutcome::Failed}, {"Beto", true}});
    chat.during = [&](int, const QByteArray&) { chat.users.resize(0); };
    chat.fanOut->enter("x");
    EXPECT_EQ(chat.postedIndexes(), (std::vector<int>{0}));
    EXPECT_EQ(chat.pane, QByteArrayList({"x"}));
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
    // Never two posts at once: the loop was not entered a second time.
    EXPECT_EQ(chat.deepest, 1);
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
    Chat chat({{"Ana", true}, {"Beto", true, PostOutcome::Unwound}, {"Caro", true}});
    chat.during = [&](int index, const QByteArray& line) {
        if (index == 0 && line == "uno") chat.fanOut->enter("dos");
    };
    chat.fanOut->enter("uno");
    EXPECT_EQ(chat.postedIndexes(), (std::vector<int>{0, 1}));
    EXPECT_EQ(chat.pane, QByteArrayList({"uno"}));
    EXPECT_TRUE(chat.users[1].ticked);  // no untick, no note
    EXPECT_EQ(chat.fanOut->queued(), 0);
    EXPECT_FALSE(chat.fanOut->Sending());
    // The chat works again afterwards.
    chat.users[1].outcome = PostOutcome::Sent;
    chat.fanOut->enter("tres");
    EXPECT_EQ(chat.pane, QByteArrayList({"uno", "tres"}));
    EXPECT_EQ(chat.postedIndexes(), (std::vector<int>{0, 1, 0, 1, 2}));
}

TEST(ChatFanOut, DestroyedWhileAPostWaitsTouchesNothingAfterwards) {
    Chat chat({{"Ana", true, PostOutcome::Failed}, {"Beto", true}});
    chat.during = [&](int, const QByteArray&) { chat.fanOut.reset(); };
    // The loop returns from the destroyed object's call without touching it
    // (sanitizer builds catch any use after free here).
    ChatFanOut* fanOut = chat.fanOut.get();
    fanOut->enter("x");
    EXPECT_EQ(chat.postedIndexes(), (std::vector<int>{0}));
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
        [&](const QByteArray& path) {
            log.push_back("mail " + path);
            EXPECT_FALSE(chat.fanOut->Sending()) << "a mail inside a chat post";
            chat.fanOut->enter("durante");  // typed while the mail waits
            return true;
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
    EXPECT_EQ(log, (std::vector<QByteArray>{"chat 0 hola", "chat 1 hola", "mail outbox\\a.txt",
                                            "chat 0 durante", "chat 1 durante"}));
    EXPECT_FALSE(mail.busy());
    EXPECT_FALSE(chat.fanOut->Sending());
}
