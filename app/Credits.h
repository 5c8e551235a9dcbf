#pragma once

#include <QByteArray>

// Who made Zaravu: the one set of names used by the about box and the chat
// pane's banner (Windows-1252).
namespace credits {

inline const QByteArray kMakerName = "Taller Zaravu";
inline const QByteArray kAuthorName =
    "Luc\xED"
    "a Ferrand";
inline const QByteArray kDistributorName = "Redes del Valle";
inline const QByteArray kWebAddress = "www.zaravu.example";

// The four lines of the about box.
inline QByteArray aboutText() {
    return kMakerName + "\nZaravu es un programa desarrollado por:\n" + kAuthorName +
           "\ny distribuido por " + kDistributorName + "  [ " + kWebAddress + " ]";
}

// The chat pane's first two lines.
inline QByteArray bannerLine() {
    return "       _-\xA8 " + kMakerName + " \xA8-_";
}
inline QByteArray webLine() {
    return "       " + kWebAddress;
}

}  // namespace credits
