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

// The about box: its four lines, and a last one with the program's version
// ("0.1"), so that an office can tell which one a workstation runs.
inline QByteArray aboutText(const QByteArray& version) {
    return kMakerName + "\nZaravu es un programa desarrollado por:\n" + kAuthorName +
           "\ny distribuido por " + kDistributorName + "  [ " + kWebAddress + " ]" +
           "\nVersi\xF3n " + version;
}

// The chat pane's first two lines.
inline QByteArray bannerLine() {
    return "       _-\xA8 " + kMakerName + " \xA8-_";
}
inline QByteArray webLine() {
    return "       " + kWebAddress;
}

}  // namespace credits
