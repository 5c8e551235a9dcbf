#pragma once

#include <QByteArray>

namespace testing_support {

// An attachment block as a sending peer writes it after a message's body,
// its size header given apart from the bytes, so that a test can write a
// damaged block (a size that does not match) as well as a sound one.
QByteArray attachmentBlock(const QByteArray& name, const QByteArray& bytes, const QByteArray& size);

}  // namespace testing_support
