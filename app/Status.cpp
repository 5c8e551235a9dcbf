#include "app/Status.h"

namespace status {

QByteArray StatusText(Code status) {
    switch (status) {
        case Code::Listening:
            return "Escuchando nuevos mensajes";
        case Code::NewMessages:
            return "Tiene mensajes nuevos";
        case Code::Sending:
            return "Enviando Mensaje";
    }
    // A code from outside the program's own.
    return "C\xF3"
           "digo de STATUS DESCONOCIDO";
}

QByteArray waitingText(int count) {
    return QByteArray::number(count) + (count == 1 ? " mensaje" : " mensajes") + " por enviar";
}

}  // namespace status
