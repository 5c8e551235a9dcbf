#pragma once

#include "app/ui/Boxes.h"

// The main window's controls and view state, by the form's names, for what
// drives the window from beside it: its own helpers (the desktop notices,
// the start-up), the tests and the benchmarks. The window keeps them
// private; this page only reads which control is which.
class BoxesPage {
public:
    explicit BoxesPage(const TBoxes& boxes) : m_boxes(boxes) {}

    TCoolForm* CoolForm1() const { return m_boxes.CoolForm1; }
    TActiveImage* ActiveImage1() const { return m_boxes.ActiveImage1; }
    TActiveImage* ActiveImage2() const { return m_boxes.ActiveImage2; }
    TActiveImage* ActiveImage3() const { return m_boxes.ActiveImage3; }
    TActiveImage* ActiveImage4() const { return m_boxes.ActiveImage4; }
    TActiveImage* ActiveImage5() const { return m_boxes.ActiveImage5; }
    TActiveImage* ActiveImage6() const { return m_boxes.ActiveImage6; }
    TActiveImage* ActiveImage7() const { return m_boxes.ActiveImage7; }
    QLabel* Label1() const { return m_boxes.Label1; }
    QLabel* Label2() const { return m_boxes.Label2; }
    QComboBox* para() const { return m_boxes.para; }
    QPushButton* Enviar() const { return m_boxes.Enviar; }
    QLineEdit* asunto() const { return m_boxes.asunto; }
    QPlainTextEdit* Mensaje() const { return m_boxes.Mensaje; }
    ListingView* AllBox() const { return m_boxes.AllBox; }
    QPlainTextEdit* DizeZuzu() const { return m_boxes.DizeZuzu; }
    QLineEdit* LineChat() const { return m_boxes.LineChat; }
    ComposeAttachments* AdjuntosNuevos() const { return m_boxes.AdjuntosNuevos; }
    ReadingAttachments* AdjuntosLeidos() const { return m_boxes.AdjuntosLeidos; }
    QPushButton* Responder() const { return m_boxes.Responder; }
    QPushButton* Reenviar() const { return m_boxes.Reenviar; }
    QLabel* Fecha() const { return m_boxes.Fecha; }
    const QIcon& imagenOn() const { return m_boxes.imagenOn; }
    const QIcon& imagenOFF() const { return m_boxes.imagenOFF; }
    QMenu* PopupMenu1() const { return m_boxes.PopupMenu1; }
    QAction* Properties1() const { return m_boxes.Properties1; }
    QAction* Acercade1() const { return m_boxes.Acercade1; }
    QAction* N2() const { return m_boxes.N2; }
    QAction* Shutdown1() const { return m_boxes.Shutdown1; }
    QMenu* OutboxMenu() const { return m_boxes.OutboxMenu; }
    QAction* RetryNow1() const { return m_boxes.RetryNow1; }
    QAction* DeleteOutbox1() const { return m_boxes.DeleteOutbox1; }
    QAction* CheckReach1() const { return m_boxes.CheckReach1; }
    QAction* AcceptKey1() const { return m_boxes.AcceptKey1; }
    QAction* ForgetKey1() const { return m_boxes.ForgetKey1; }
    QTimer* NewMessage() const { return m_boxes.NewMessage; }
    TBoxes::Box currentBox() const { return m_boxes.currentBox; }

private:
    const TBoxes& m_boxes;
};
