#include "tests/support/StderrCapture.h"

#include <unistd.h>

#include <QFile>
#include <cstdio>

namespace testing_support {

StderrCapture::StderrCapture() {
    // Where no file can be made, nothing is taken: the text stays empty and
    // the test that looks for it fails.
    if (!m_file.open()) return;
    std::fflush(stderr);
    m_saved = ::dup(2);
    ::dup2(m_file.handle(), 2);
}

StderrCapture::~StderrCapture() {
    restore();
}

QByteArray StderrCapture::text() {
    std::fflush(stderr);
    QFile read(m_file.fileName());
    return read.open(QIODevice::ReadOnly) ? read.readAll() : QByteArray();
}

void StderrCapture::restore() {
    if (m_saved < 0) return;
    std::fflush(stderr);
    ::dup2(m_saved, 2);
    ::close(m_saved);
    m_saved = -1;
}

}  // namespace testing_support
