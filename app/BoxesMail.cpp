// Mail: listing, deleting, composing, sending and receiving.
#include "app/Boxes.h"

void TBoxes::EnviarClick(QObject* /*Sender*/) {}
void TBoxes::ListFolder(const QByteArray& /*folder*/) {}
void TBoxes::FillRow(const QByteArray& /*name*/, const QByteArray& /*folder*/) {}
void TBoxes::SendMessageFile(const QByteArray& /*path*/) {}
void TBoxes::SendNowTimer(QObject* /*Sender*/) {}
void TBoxes::NewMessageTimer(QObject* /*Sender*/) {}
void TBoxes::InBoxMSG(QObject* /*Sender*/, const QByteArray& /*sFrom*/,
                      const QByteArray& /*sMsg*/) {}
