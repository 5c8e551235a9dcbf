// The views of the main window and the navigation between them.
#include "app/Boxes.h"

void TBoxes::ActiveImage1Click(QObject* /*Sender*/) {}
void TBoxes::ActiveImage2Click(QObject* /*Sender*/) {}
void TBoxes::ActiveImage3Click(QObject* /*Sender*/) {}
void TBoxes::ActiveImage5Click(QObject* /*Sender*/) {}
void TBoxes::ActiveImage6Click(QObject* /*Sender*/) {}
void TBoxes::ActiveImage7Click(QObject* /*Sender*/) {}
void TBoxes::AllBoxDblClick(QObject* /*Sender*/) {}
void TBoxes::AllBoxKeyPress(QObject* /*Sender*/, char& /*Key*/) {}
void TBoxes::CoolForm1MouseUp(QObject* /*Sender*/) {}
