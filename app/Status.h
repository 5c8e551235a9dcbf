#pragma once

#include <QByteArray>

// The status code that the tray icon shows, and the texts of its tip.
namespace status {

constexpr int kListening = 0;
constexpr int kNewMessages = 1;
constexpr int kSending = 2;

// The tip text of a status code, Windows-1252.
QByteArray StatusText(int status);

// The tip's line for messages waiting in the outbox: "1 mensaje por enviar",
// "2 mensajes por enviar".
QByteArray waitingText(int count);

// The tip's line while the inbox's disk refuses mail for want of room.
inline constexpr char kInboxFullText[] = "Disco lleno: no se recibe correo";

// Whether the code shows the new-messages icon; every other code the listening one.
constexpr bool showsNewMessagesIcon(int status) {
    return status == kNewMessages;
}

}  // namespace status
