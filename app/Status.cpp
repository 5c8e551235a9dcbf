/*
 * Turns a status code or a message count into Spanish tip text.
 */
#include "app/Status.h"

namespace status {

QByteArray StatusText(int status) {
    switch (status) {
        case kListening:
            return "Escuchando nuevos mensajes";
        case kNewMessages:
            return "Tiene mensajes nuevos";
        case kSending:
            return "Enviando Mensaje";
        default:
            // Split so that the hex escape ends before the "d", itself a hex digit.
            return "C\xF3"
                   "digo de STATUS DESCONOCIDO";
    }
}

QByteArray waitingText(int count) {
    return QByteArray::number(count) + (count == 1 ? " mensaje" : " mensajes") + " por enviar";
}

}  // namespace status
