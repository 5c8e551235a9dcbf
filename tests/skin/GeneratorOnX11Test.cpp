// The mask generator on a real X server: a private Xvfb, and the probe
// program run on it.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

namespace {

int runOnPrivateXvfb(const QString& mode, QString* output) {
    QProcess server;
    // -displayfd picks a free display and tells its number; -br: black root;
    // -noreset: no reset, which a client could meet, after the last one leaves.
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-br"),
                  QStringLiteral("-noreset"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                  QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("640x480x24")});
    if (!server.waitForStarted(10000)) return -1;
    while (!server.canReadLine() && server.waitForReadyRead(10000)) {
    }
    const QByteArray display = server.readLine().trimmed();
    int code = -1;
    if (!display.isEmpty()) {
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(display));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        probe.setProcessEnvironment(env);
        probe.setProcessChannelMode(QProcess::MergedChannels);
        probe.start(QStringLiteral(GENERATOR_X11_PROBE), {mode});
        if (!probe.waitForFinished(60000)) probe.kill();
        *output = QString::fromLocal8Bit(probe.readAll());
        if (probe.exitStatus() == QProcess::NormalExit) code = probe.exitCode();
    } else {
        *output = QStringLiteral("Xvfb did not start");
    }
    server.terminate();
    if (!server.waitForFinished(5000)) server.kill();
    server.waitForFinished(2000);
    return code;
}

class GeneratorOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            GTEST_SKIP() << "Xvfb is not installed";
    }
};

TEST_F(GeneratorOnX11, TheWindowIsShapedBySkinAndPicture) {
    QString output;
    EXPECT_EQ(runOnPrivateXvfb(QStringLiteral("shape"), &output), 0) << output.toStdString();
}

TEST_F(GeneratorOnX11, ThePreviewAdvancesRowByRowOnTheScreen) {
    QString output;
    EXPECT_EQ(runOnPrivateXvfb(QStringLiteral("preview"), &output), 0) << output.toStdString();
}

}  // namespace
