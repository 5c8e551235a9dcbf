#pragma once

#include <QByteArray>
#include <QTemporaryFile>

namespace testing_support {

// What the program writes on standard error while this lives goes into a
// file of its own; text() is what came so far. Not copied (its file is not).
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();

    QByteArray text();
    // Standard error goes where it went before, as at the end of the life.
    void restore();

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

}  // namespace testing_support
