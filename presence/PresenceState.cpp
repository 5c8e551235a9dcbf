#include "presence/PresenceState.h"

#include "platform/Win1252.h"

namespace presence {

QString stateText(State state) {
    switch (state) {
        case State::Reachable:
            return QStringLiteral("conectado");
        case State::Refused:
            return QStringLiteral("Zaravu cerrado");
        case State::Silent:
            return QStringLiteral("sin respuesta");
        case State::UnknownName:
            return QStringLiteral("nombre desconocido");
        // Leaves the switch for the return below it. A number outside the enum, cast to State,
        // ends there too.
        case State::Unknown:
            break;
    }
    return QStringLiteral("sin comprobar");
}

namespace {

QString explanation(State state) {
    switch (state) {
        case State::Reachable:
            return QStringLiteral("Zaravu está en marcha en ese equipo");
        case State::Refused:
            return QStringLiteral("el equipo responde, pero Zaravu no está en marcha");
        case State::Silent:
            return QStringLiteral("el equipo no responde: apagado, otra red o un cortafuegos");
        case State::UnknownName:
            return QStringLiteral("el nombre no existe: escriba la dirección IPv4 en users.cfg");
        case State::Unknown:
            break;
    }
    return QStringLiteral("todavía no se ha comprobado");
}

}  // namespace

QString tooltipText(const PeerState& peer) {
    QStringList lines;
    lines << win1252::decodeText(peer.name) + QStringLiteral(" (") +
                 win1252::toUnicode(peer.address) + QLatin1Char(')');
    lines << QStringLiteral("Estado: ") + stateText(peer.state) + QStringLiteral(" — ") +
                 explanation(peer.state);
    if (peer.since.isValid())
        lines << QStringLiteral("Desde: ") +
                     peer.since.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    if (peer.roundTripMs > 0)
        lines << QStringLiteral("Ida y vuelta: %1 ms").arg(peer.roundTripMs);
    else if (peer.roundTripMs == 0)
        lines << QStringLiteral("Ida y vuelta: menos de 1 ms");
    else if (peer.state != State::Unknown)
        lines << QStringLiteral("Ida y vuelta: sin medir");
    if (peer.secure) lines << QStringLiteral("Canal: cifrado");
    return lines.join(QLatin1Char('\n'));
}

}  // namespace presence
