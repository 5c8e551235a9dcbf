#include <gtest/gtest.h>

#include <dirent.h>

#include <QFile>

#include "platform/ui/CanberraSound.h"
#include "tests/support/TestSupport.h"

using canberra_sound::playableWave;
using testing_support::WorkFolder;

namespace {

int openDescriptors() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
    return count;
}

QByteArray le16(int v) {
    return QByteArray(1, char(v & 0xFF)) + char((v >> 8) & 0xFF);
}
QByteArray le32(quint32 v) {
    return le16(int(v & 0xFFFF)) + le16(int(v >> 16));
}
QByteArray chunk(const QByteArray& id, const QByteArray& body) {
    return id + le32(quint32(body.size())) + body + (body.size() % 2 ? QByteArray(1, 0) : "");
}
QByteArray fmt(int tag, int channels, int bits) {
    return chunk("fmt ",
                 le16(tag) + le16(channels) + le32(22050) + le32(44100) + le16(2) + le16(bits));
}
QByteArray riff(const QByteArray& chunks) {
    return "RIFF" + le32(quint32(chunks.size() + 4)) + "WAVE" + chunks;
}

}  // namespace

TEST(Sound, OnlyPlainPcmWavesReachTheLibrary) {
    const QByteArray data = chunk("data", QByteArray(8, 0));
    struct Case {
        const char* what;
        QByteArray bytes;
        bool playable;
    } cases[] = {
        {"16-bit mono PCM", riff(fmt(1, 1, 16) + data), true},
        {"8-bit stereo PCM after a LIST chunk", riff(chunk("LIST", "abc") + fmt(1, 2, 8) + data),
         true},
        {"empty", "", false},
        {"text", "not a wave at all", false},
        {"RIFF without WAVE", "RIFF" + le32(4) + "AVI ", false},
        {"no fmt", riff(data), false},
        {"no data", riff(fmt(1, 1, 16)), false},
        {"data before fmt", riff(data + fmt(1, 1, 16)), false},
        {"compressed", riff(fmt(2, 1, 4) + data), false},
        {"24-bit", riff(fmt(1, 1, 24) + data), false},
        {"no channels", riff(fmt(1, 0, 16) + data), false},
        {"fmt cut short", riff("fmt " + le32(16) + QByteArray("\x01\x00", 2)), false},
        {"chunk size past the end", riff("LIST" + le32(0xFFFFFFF0u) + "x"), false},
        {"Ogg", "OggS\0\x02\0\0\0\0\0\0\0\0", false},
    };
    for (const Case& c : cases) EXPECT_EQ(playableWave(c.bytes), c.playable) << c.what;
}

// The library keeps a descriptor for every file it fails to read: played
// again and again, a bad sound must cost none.
TEST(Sound, FailedPlaysOfABadWaveKeepNoDescriptor) {
    WorkFolder folder;
    folder.write(QStringLiteral("inbox/newmsg.wav"), "RIFF\x10\0\0\0WAVEjunkjunkjunk");
    CanberraSoundPlayer player;
    if (!player.available()) GTEST_SKIP() << "no event-sound back end here";
    player.play("inbox\\newmsg.wav");  // the first may load what the library keeps for good
    player.settle();
    const int before = openDescriptors();
    for (int i = 0; i < 20; ++i) player.play("inbox\\newmsg.wav");
    player.settle();
    EXPECT_EQ(openDescriptors(), before);
}
