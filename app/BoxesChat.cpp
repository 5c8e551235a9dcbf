// DizeZuzu: sending chat lines to the ticked users and showing incoming ones.
#include "app/Boxes.h"

void TBoxes::LineChatKeyPress(QObject* /*Sender*/, char& /*Key*/) {}
void TBoxes::InChatMSG(QObject* /*Sender*/, const QByteArray& /*sFrom*/,
                       const QByteArray& /*sMsg*/) {}
