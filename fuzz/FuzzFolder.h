#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdlib>

// The readers under test take file names relative to the working folder, as
// the program does: each target works in a folder of its own, made once.
class FuzzFolder {
public:
    FuzzFolder() { QDir::setCurrent(m_dir.path()); }

    // Writes one input as the file `name` (relative to the folder).
    static void write(const QString& name, const QByteArray& bytes) {
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        if (file.write(bytes) != bytes.size()) std::abort();
    }

private:
    QTemporaryDir m_dir;
};
