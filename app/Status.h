#pragma once

#include <QByteArray>
#include <QtGlobal>

// The status that the tray icon shows, and the texts of its tip.
namespace status {

// The codes as other instances' users know them (a code the program never
// sets reads as unknown); typed so that no bare number stands for one.
enum class Code : qint32 { Listening = 0, NewMessages = 1, Sending = 2 };

inline constexpr Code kListening = Code::Listening;
inline constexpr Code kNewMessages = Code::NewMessages;
inline constexpr Code kSending = Code::Sending;

// The tip text of a status code, Windows-1252.
QByteArray StatusText(Code status);

// The tip's line for messages waiting in the outbox: "1 mensaje por enviar",
// "2 mensajes por enviar".
QByteArray waitingText(int count);

// The tip's line while the inbox's disk refuses mail for want of room.
inline constexpr char kInboxFullText[] = "Disco lleno: no se recibe correo";

// Whether the code shows the new-messages icon; every other code the listening one.
constexpr bool showsNewMessagesIcon(Code status) {
    return status == kNewMessages;
}

}  // namespace status
