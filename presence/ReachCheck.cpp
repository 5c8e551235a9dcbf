#include "presence/ReachCheck.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QTextStream>
#include <cerrno>
#include <cstring>

#include "platform/Win1252.h"
#include "transport/Wire.h"

namespace presence {

namespace {

QString quoted(const QByteArray& text) {
    return QStringLiteral("«") + win1252::decodeText(text) + QStringLiteral("»");
}

// Times are whole milliseconds, so a quick local answer measures 0 and is worded as less than 1
// ms; 12 gives "en 12 ms".
QString inMs(int ms) {
    return ms <= 0 ? QStringLiteral("en menos de 1 ms") : QStringLiteral("en %1 ms").arg(ms);
}

// Words one port's outcome, for example "2. Puerto del correo (6711): acepta la conexión en 3 ms."
// boundMs is used only for a time-out, where it stands in for the missing answer time.
QString portLine(int step, const QString& what, const PortStep& port, int boundMs) {
    const QString head = QStringLiteral("%1. Puerto %2 (%3): ").arg(step).arg(what).arg(port.port);
    switch (port.result.state) {
        case State::Reachable:
            return head + QStringLiteral("acepta la conexión ") + inMs(port.result.elapsedMs) +
                   QLatin1Char('.');
        case State::Refused:
            return head + QStringLiteral("el equipo rechaza la conexión ") +
                   inMs(port.result.elapsedMs) + QStringLiteral(": nada escucha en ese puerto.");
        default:
            break;
    }
    // A time-out is told by the bound waited; another error, such as no route to the host, gets
    // the system's own text for its errno.
    if (port.result.error == ETIMEDOUT)
        return head + QStringLiteral("sin respuesta en %1 ms.").arg(boundMs);
    return head + QStringLiteral("sin respuesta (%1).")
                      .arg(QString::fromLocal8Bit(std::strerror(port.result.error)));
}

// Needs ownAddress set, and both port steps present whenever the lookup found an address, since it
// dereferences them unchecked.
void judge(ReachReport& report) {
    const QString there =
        report.ownAddress ? QStringLiteral("este equipo") : QStringLiteral("ese equipo");
    // Without an address no port was tried, so this case must return before mail and chat are
    // read.
    if (!report.lookup.found) {
        report.verdict = ReachVerdict::UnknownName;
        report.cause =
            report.lookup.timedOut
                ? QStringLiteral(
                      "el servicio de nombres no contesta a tiempo: escriba "
                      "la dirección IPv4 en users.cfg")
                : QStringLiteral("el nombre no existe: escriba la dirección IPv4 en users.cfg");
        report.advice = QStringLiteral(
            "ponga en users.cfg la dirección IPv4 del equipo (cuatro números con puntos) en lugar "
            "de su nombre");
        return;
    }
    const State mail = report.mail->result.state;
    const State chat = report.chat->result.state;
    if (mail == State::Reachable && chat == State::Reachable) {
        report.verdict = ReachVerdict::Reachable;
        report.cause = QStringLiteral("Zaravu está en marcha en ") + there;
        report.advice = report.ownAddress
                            ? QStringLiteral("nada: lo que se envíe llegará a este mismo equipo")
                            : QStringLiteral("nada: los mensajes deberían llegar");
    } else if (mail == State::Refused && chat == State::Refused) {
        report.verdict = ReachVerdict::NotRunning;
        report.cause = QStringLiteral("Zaravu no está en marcha en ") + there;
        report.advice = QStringLiteral(
            "ábralo en ese equipo; el correo espera en la bandeja de salida y se envía solo "
            "cuando Zaravu esté en marcha");
    } else if (mail == State::Silent && chat == State::Silent) {
        report.verdict = ReachVerdict::Silent;
        report.cause = QStringLiteral("el equipo no responde: apagado, otra red o un cortafuegos");
        report.advice =
            QStringLiteral(
                "compruebe que está encendido y en esta red, y que ningún cortafuegos cierra los "
                "puertos %1 y %2")
                .arg(report.mail->port)
                .arg(report.chat->port);
    } else {
        // What remains are pairs that differ. Reachable or refused beside silent means the machine
        // answers on one port only, which points to a firewall; reachable beside refused means
        // nothing is blocked but one port has no listener.
        report.verdict = ReachVerdict::Mixed;
        const bool oneSilent = mail == State::Silent || chat == State::Silent;
        report.cause = oneSilent
                           ? QStringLiteral("un cortafuegos deja pasar solo uno de los puertos")
                           : QStringLiteral(
                                 "solo uno de los puertos escucha: otro programa ocupa el otro "
                                 "o Zaravu no arrancó bien");
        report.advice = oneSilent ? QStringLiteral("abra los puertos %1 y %2 en el cortafuegos")
                                        .arg(report.mail->port)
                                        .arg(report.chat->port)
                                  : QStringLiteral("reinicie Zaravu en ese equipo");
    }
}

}  // namespace

bool isOwnAddress(quint32 address) {
    if ((address >> 24) == 127) return true;
    for (const QHostAddress& own : QNetworkInterface::allAddresses()) {
        bool isIPv4 = false;
        // An IPv6 address converts to 0, so without the flag it would match an address of 0. The
        // conversion sets the flag before && reads it.
        if (own.toIPv4Address(&isIPv4) == address && isIPv4) return true;
    }
    return false;
}

ReachReport checkReach(const QByteArray& target, const std::vector<address_book::Entry>& book,
                       const ReachCheckOptions& options, const std::stop_token& stop) {
    ReachReport report;
    report.target = target;
    report.lookedUp = target;
    // A display name gives its entry's address; an address gives its entry's name.
    bool byName = false;
    for (const address_book::Entry& entry : book) {
        if (entry.name == target) {
            report.name = entry.name;
            report.lookedUp = entry.address;
            byName = true;
            break;
        }
    }
    if (!byName) {
        for (const address_book::Entry& entry : book) {
            if (entry.address != target) continue;
            report.name = entry.name;
            break;
        }
    }

    const QString who = report.name.isEmpty() || report.name == report.lookedUp
                            ? quoted(report.lookedUp)
                            : quoted(report.name) + QStringLiteral(" (") +
                                  win1252::toUnicode(report.lookedUp) + QLatin1Char(')');
    report.lines << QStringLiteral("Comprobación de la conexión con ") + who;

    // 1. The name.
    report.lookup = lookUpName(report.lookedUp, options.lookupTimeOutMs, stop);
    if (stop.stop_requested()) {
        report.stopped = true;
        return report;
    }
    QString nameLine = QStringLiteral("1. Nombre: ");
    if (byName)
        nameLine += quoted(target) + QStringLiteral(" está en users.cfg con la dirección ") +
                    quoted(report.lookedUp) + QStringLiteral("; ");
    if (parseDottedIPv4(report.lookedUp)) {
        nameLine += win1252::toUnicode(report.lookedUp) +
                    QStringLiteral(" es una dirección IPv4: no hace falta buscarla.");
    } else if (report.lookup.found) {
        nameLine += quoted(report.lookedUp) + QStringLiteral(" da la dirección ") +
                    win1252::toUnicode(transport::dottedIPv4(report.lookup.address)) +
                    QLatin1Char(' ') + inMs(report.lookup.elapsedMs) + QLatin1Char('.');
    } else if (report.lookup.timedOut) {
        nameLine += QStringLiteral("la búsqueda de ") + quoted(report.lookedUp) +
                    QStringLiteral(" no termina en %1 ms.").arg(options.lookupTimeOutMs);
    } else if (report.lookedUp.isEmpty()) {
        nameLine += QStringLiteral("la entrada no tiene dirección.");
    } else {
        nameLine +=
            quoted(report.lookedUp) + QStringLiteral(" no existe: ningún equipo tiene ese nombre.");
    }
    report.lines << nameLine;

    if (report.lookup.found) {
        report.address = transport::dottedIPv4(report.lookup.address);
        // 2. and 3. Both ports at once.
        const std::vector<ConnectResult> results =
            connectAll(report.lookup.address, {options.mailPort, options.chatPort},
                       options.connectTimeOutMs, stop);
        if (stop.stop_requested()) {
            report.stopped = true;
            return report;
        }
        report.mail = PortStep{options.mailPort, results[0]};
        report.chat = PortStep{options.chatPort, results[1]};
        report.lines << portLine(2, QStringLiteral("del correo"), *report.mail,
                                 options.connectTimeOutMs);
        report.lines << portLine(3, QStringLiteral("del chat"), *report.chat,
                                 options.connectTimeOutMs);
        // 4. This machine?
        report.ownAddress = isOwnAddress(report.lookup.address);
        report.lines << QStringLiteral("4. Equipo: ") + win1252::toUnicode(report.address) +
                            (report.ownAddress ? QStringLiteral(" es este mismo equipo.")
                                               : QStringLiteral(" no es este equipo."));
    }

    judge(report);
    report.lines << QStringLiteral("Causa probable: ") + report.cause + QLatin1Char('.');
    report.lines << QStringLiteral("Qué hacer: ") + report.advice + QLatin1Char('.');
    return report;
}

int printReachReport(const ReachReport& report, QTextStream& out) {
    for (const QString& line : report.lines) out << line << '\n';
    out.flush();
    return report.exitCode();
}

int runReachCheck(const QByteArray& target, const std::vector<address_book::Entry>& book,
                  QTextStream& out, const ReachCheckOptions& options) {
    return printReachReport(checkReach(target, book, options), out);
}

}  // namespace presence
