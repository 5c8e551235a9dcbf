#pragma once

#include <QString>
#include <stdexcept>

// What to do when a working folder cannot take what the program writes or
// names nobody to write to: said by the window, the command line and the
// start-up alike. Spanish, with "/" paths, since a user reads them.
namespace folder_advice {

// The advice on an outbox that cannot take a message.
QString outboxAdvice(const QString& folder);

// The advice on an address book that names nobody, for the texts that
// already say there is no recipient.
QString emptyAddressBookAdvice(const QString& folder);

// The error a save to the outbox of the working directory throws when
// writing failed: the file layer's message, then what to do: `checks` ("%1"
// the working folder) where the outbox is there, how to make it where it is
// not.
std::runtime_error notSaved(const std::runtime_error& error, const QString& checks);

}  // namespace folder_advice
