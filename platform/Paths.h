#pragma once

#include <QByteArray>
#include <QString>

namespace paths {

// The system names its files as relative paths with backslashes
// ("inbox\", "outbox\msgout.wav"), relative to the working directory.
// This turns such a name, a Windows-1252 byte string, into a native path.
QString native(const QByteArray& systemPath);

}  // namespace paths
