#include "transport/Wire.h"

#include <cstring>

#include "transport/ServerLimits.h"

namespace transport {

// The request is written into one buffer of its final size: a post is short
// enough that building it by appending showed among its costs.
char* putField(char* out, const QByteArray& field) {
    const auto n = static_cast<int>(field.size());  // at most 9999, checked before
    *out++ = static_cast<char>('0' + n / 1000);
    *out++ = static_cast<char>('0' + n / 100 % 10);
    *out++ = static_cast<char>('0' + n / 10 % 10);
    *out++ = static_cast<char>('0' + n % 10);
    std::memcpy(out, field.constData(), static_cast<std::size_t>(n));
    return out + n;
}

QByteArray requestOf(const QByteArray& fromName, const QByteArray& text) {
    QByteArray request(8 + fromName.size() + text.size(), Qt::Uninitialized);
    putField(putField(request.data(), fromName), text);
    return request;
}

QByteArray paddedReply(const QByteArray& text) {
    return text.left(kReplySize).leftJustified(kReplySize, ' ');
}

QByteArray dottedIPv4(quint32 ip) {
    // Every received pair carries its peer's address: formatted by hand, as
    // QByteArray::number and its concatenations cost more than the rest of
    // the pair's handling on the worker.
    char text[16];
    int length = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned part = (ip >> shift) & 0xff;
        if (part >= 100) text[length++] = static_cast<char>('0' + part / 100);
        if (part >= 10) text[length++] = static_cast<char>('0' + part / 10 % 10);
        text[length++] = static_cast<char>('0' + part % 10);
        if (shift > 0) text[length++] = '.';
    }
    return QByteArray(text, length);
}

QByteArray dottedIPv4(const QHostAddress& address) {
    bool isIPv4 = false;
    const quint32 ip = address.toIPv4Address(&isIPv4);  // also unmaps ::ffff:a.b.c.d
    if (!isIPv4) return {};
    return dottedIPv4(ip);
}

}  // namespace transport
