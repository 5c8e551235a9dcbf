#include "cli/StatusReport.h"

#include "platform/Win1252.h"

namespace status_report {

QString presenceLine(const presence::PeerState& peer) {
    QString line = presence::stateText(peer.state);
    if (peer.since.isValid())
        line += QStringLiteral(" desde ") + peer.since.toString(QStringLiteral("dd/MM HH:mm:ss"));
    // A round trip of 0 ms is a real measurement; a negative value means unknown and is left out.
    if (peer.roundTripMs >= 0) line += QStringLiteral(", ida y vuelta %1 ms").arg(peer.roundTripMs);
    if (peer.secure) line += QStringLiteral(", cifrado");
    return line;
}

QJsonObject userEntry(const presence::PeerState& peer) {
    return QJsonObject{{QStringLiteral("name"), win1252::decodeText(peer.name)},
                       {QStringLiteral("address"), win1252::toUnicode(peer.address)},
                       {QStringLiteral("presence"), presenceLine(peer)},
                       {QStringLiteral("state"), presence::stateText(peer.state)},
                       {QStringLiteral("since"),
                        peer.since.isValid() ? peer.since.toString(Qt::ISODate) : QString()},
                       {QStringLiteral("roundTripMs"), peer.roundTripMs}};
}

}  // namespace status_report
