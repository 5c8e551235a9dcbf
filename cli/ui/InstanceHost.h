#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

#include "mail/AddressBook.h"
#include "mail/Attachment.h"

class QObject;
namespace delivery {
class State;
}  // namespace delivery
namespace presence {
class PresenceMonitor;
}  // namespace presence

// What the command line's requests need from the running instance's window,
// and no more: the window implements it, so the service does not depend on
// the window's folder. The names are the window's own.
class InstanceHost {
public:
    // As the tray's "&Propiedades" does.
    virtual void ShowWindow() = 0;
    // The message saved to the outbox; returns its system path. Throws with
    // the folder and what to do when it cannot be written.
    virtual QByteArray SaveComposed(const QByteArray& address, const QByteArray& subject,
                                    const QByteArray& body,
                                    const std::vector<attachment::Source>& files = {}) = 0;
    // A transmission of an outbox file, as after a click on "&Enviar".
    virtual void SendMessageFile(const QByteArray& path) = 0;
    // A chat line for the users at these address-book positions only.
    virtual void ChatTo(const QByteArray& line, const std::vector<int>& recipients) = 0;
    // The address book as the window holds it.
    virtual std::vector<address_book::Entry> AddressBook() const = 0;
    virtual QByteArray NameOfAddress(const QByteArray& address) const = 0;
    virtual const presence::PresenceMonitor& Presence() const = 0;
    virtual const delivery::State& Delivery() const = 0;
    // Whether an outbox file waits in the transmission queue or is going out.
    virtual bool IsQueued(const QByteArray& path) const = 0;
    // Why discovery is off, or what this instance announces; one line.
    virtual QString DiscoveryState() const { return {}; }
    // The object that ends with the host: requests carried out later are
    // bound to it, so none reaches a window that is gone.
    virtual QObject* HostObject() = 0;

protected:
    ~InstanceHost() = default;
};
