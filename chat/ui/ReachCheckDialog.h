#pragma once

#include <QByteArray>
#include <vector>

#include "mail/AddressBook.h"
#include "presence/ReachCheck.h"

class QDialog;
class QWidget;

// "Comprobar conexión": the reachability check of an address (or display
// name) in a dialog of its own. The check runs on a thread of its own, so
// the window goes on while it waits; the dialog says so and fills in the
// report when the check ends. The dialog deletes itself when closed.
QDialog* showReachCheck(QWidget* parent, const QByteArray& address,
                        const std::vector<address_book::Entry>& book,
                        const presence::ReachCheckOptions& options = {});
