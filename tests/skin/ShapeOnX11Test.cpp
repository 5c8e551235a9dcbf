/*
 * Each test checks for Xvfb, starts a server of its own, runs the probe program on it and judges
 * by the exit code, with the probe's printed text as the failure message. In runProbe the server
 * is a local made before the probe, so the display outlives the probe and goes away on return.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>

// The window's shape on a real X server: a private Xvfb, and the probe
// program run on it.
namespace {

class PrivateXServer {
public:
    PrivateXServer() {
        // -displayfd picks a free display and tells its number; -noreset: no
        // reset, which a client could meet, after the last one leaves.
        m_server.start(
            QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
             QStringLiteral("-br"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
             QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("800x600x24")});
        if (!m_server.waitForStarted(10000)) return;
        // The display number is read only as a whole line. If the server ends or stays silent for
        // 10 seconds, the loop stops without one and display() stays empty, which runProbe reports
        // as -1.
        while (!m_server.canReadLine() && m_server.waitForReadyRead(10000)) {
        }
        const QByteArray line = m_server.readLine().trimmed();
        if (!line.isEmpty()) m_display = QStringLiteral(":") + QString::fromLatin1(line);
    }
    ~PrivateXServer() {
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) m_server.kill();
        m_server.waitForFinished(2000);
    }
    const QString& display() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
};

int runProbe(const QString& mode, QString* output) {
    PrivateXServer server;
    if (server.display().isEmpty()) {
        *output = QStringLiteral("Xvfb did not start");
        return -1;
    }
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), server.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // With xcb forced and the Wayland display removed, the probe's window lands on the private
    // server even when the tests run inside a desktop session.
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    probe.setProcessEnvironment(env);
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QStringLiteral(COOLFORM_SHAPE_PROBE), {mode});
    if (!probe.waitForFinished(60000)) probe.kill();
    *output = QString::fromLocal8Bit(probe.readAll());
    return probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -1;
}

void skipWithoutXvfb() {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        std::fprintf(stderr, "Xvfb is not installed: skipped\n");
        // This ends the whole test process, so no later case runs either; GTEST_SKIP below leaves
        // just its own case.
        std::exit(77);
    }
}

}  // namespace

TEST(ShapeOnX11, TheScreenShowsTheWindowOnlyInsideItsStoredRegion) {
    skipWithoutXvfb();
    QString output;
    EXPECT_EQ(runProbe(QStringLiteral("fixture"), &output), 0) << output.toStdString();
}

TEST(ShapeOnX11, TheMainWindowIsShapedByItsSkin) {
    skipWithoutXvfb();
    QString output;
    const int code = runProbe(QStringLiteral("boxes"), &output);
    // The probe answers 77 when the main window's form is not built in, which is no failure of the
    // shape.
    if (code == 77) GTEST_SKIP() << output.toStdString();
    EXPECT_EQ(code, 0) << output.toStdString();
}
