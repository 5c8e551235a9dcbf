#pragma once

#include <QByteArray>

class TNMMsg;

// The mail sequence over one message client: the opening pair, one pair per
// line after the address, the closing pair with the bare file name.
namespace mail_sender {

inline constexpr int kMailTimeOutMs = 20000;
inline constexpr int kMailReportLevel = 2;

enum class Outcome {
    Delivered,  // the closing reply holds "OK": the file may go
    Refused,    // the closing reply lacks "OK"
    Failed,     // the file could not be read or had no lines, or a post failed
    Aborted,    // a post was unwound because the program is ending
};

// Whether a closing reply acknowledges the message: "OK" anywhere in it,
// byte for byte.
bool isAcknowledged(const QByteArray& reply);

// Transmits the outbox file at `systemPath` ("outbox\" and the bare name)
// through `client` to `port` on the host its line 0 names. `localAddress` is
// this machine's address, the opening pair's text and the lines' from-name.
// Sets the client's TimeOut, ReportLevel, Port, Host and FromName. Touches
// nothing else: no sound, no deletion.
Outcome transmitFile(TNMMsg& client, const QByteArray& systemPath, int port,
                     const QByteArray& localAddress);

}  // namespace mail_sender
