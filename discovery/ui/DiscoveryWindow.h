#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "mail/AddressBook.h"
#include "presence/PresenceState.h"

class Browser;
class QLabel;
class QPushButton;
class QTreeWidget;

// "Equipos en la red": the workstations the browse found, each a proposal
// only. Those the book names carry their presence mark; an announced
// fingerprint shows beside the name, and one that differs from the key
// pinned for its address is said and offers nothing. Writing to one or
// adding it to the book is the user's act; nothing else reaches it.
class DiscoveryWindow : public QWidget {
    Q_OBJECT
public:
    // What the window asks of the program, which holds the book and the pins.
    struct Host {
        std::function<std::vector<address_book::Entry>()> book;
        std::function<std::optional<presence::PeerState>(const QByteArray&)> presenceOf;
        std::function<std::optional<QByteArray>(const QByteArray&)> pinnedOf;
        // Compose to the address.
        std::function<void(const QByteArray&)> write;
        // Append "ADDRESS NAME" to the book; why not (Spanish), or empty.
        std::function<QString(const QByteArray&, const QString&)> add;
        // What this instance's own announcement is doing, for the first line.
        std::function<QString()> announcement;
    };
    enum Column { Name, Address, Key, Book };

    DiscoveryWindow(Browser& browser, Host host, QWidget* parent = nullptr);

    // The book, a pin, a presence or the announcement changed: the rows are redrawn.
    void refresh();

    QTreeWidget* Equipos = nullptr;
    QPushButton* Escribir = nullptr;
    QPushButton* Anadir = nullptr;
    QLabel* Estado = nullptr;  // why discovery is off, or how many were found
    QLabel* Anuncio = nullptr;

private:
    void fill();
    void selectionChanged();
    // The row's address, and whether it offers each act.
    struct Offer {
        QByteArray address;
        QString name;
        bool write = false;
        bool add = false;
    };
    std::optional<Offer> current() const;

    Browser& m_browser;
    Host m_host;
    bool m_filling = false;
    QString m_note;  // why the last addition was refused
};
