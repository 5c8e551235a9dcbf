#pragma once

#include <QByteArray>
#include <QObject>
#include <stdexcept>
#include <string>

// Raised by PostIt whenever the pair could not be handed over.
class ESockError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised instead when the post was unwound because the program is ending or
// its owner went away; callers then change nothing.
class EPostAborted : public ESockError {
public:
    using ESockError::ESockError;
};

// The message client: posts one pair (from-name, text) per connection and
// returns the peer's 16-byte reply.
class TNMMsg : public QObject {
    Q_OBJECT
public:
    explicit TNMMsg(QObject* owner = nullptr);
    ~TNMMsg() override;

    QByteArray Host;  // dotted IPv4 or a host name
    int Port = 0;
    QByteArray FromName;
    int TimeOut = 0;  // ms; bounds the name lookup, the connection and the reply, each
    int ReportLevel = 0;

    // Blocks the caller until the exchange ends while the event loop goes on.
    // Throws ESockError (EPostAborted when unwound by the program's end).
    QByteArray PostIt(const QByteArray& text);

    // This machine's address as "%d.%d.%d.%d".
    QByteArray GetLocalIP();
};
