#pragma once

#include <QByteArray>

namespace transport {

// This machine's address as "%d.%d.%d.%d", one that others can reach.
// Answers at once from what it knows; the host name is looked up off the
// calling thread and its answer kept for a few seconds.
QByteArray localIPv4();

}  // namespace transport
