#include <cerrno>

#include "transport/NMMsg.h"

SockErrorKind sockErrorKindOf(int error, SockErrorKind otherwise) {
    switch (error) {
        case ECONNREFUSED:
            return SockErrorKind::Refused;
        case ENETUNREACH:
        case EHOSTUNREACH:
            return SockErrorKind::Unreachable;
        case ETIMEDOUT:
            return SockErrorKind::ConnectTimedOut;
        case ECONNRESET:
        case ECONNABORTED:
        case EPIPE:
            return SockErrorKind::ConnectionLost;
        default:
            return otherwise;
    }
}
