#pragma once

#include <QIcon>
#include <QWidget>

#include "presence/PresenceState.h"

class QListWidget;

// The chat user list window: one check list box whose ticked users receive
// the lines typed in the chat. It is the program's principal window, so
// closing it ends the program (unless the compositor dismissed it). Beside each name a mark shows
// whether that user's Zaravu can be reached; the tick is the user's alone.
class TDizeZuzuList : public QWidget {
    Q_OBJECT
public:
    explicit TDizeZuzuList(QWidget* parent = nullptr);

    QListWidget* UserList = nullptr;

    // Item `index` shows the entry's presence: its mark and its tooltip.
    void ShowPresence(int index, const presence::PeerState& peer);
    // The mark of a state; an empty picture of the same size while unknown,
    // so that the names stay in line.
    static QIcon PresenceMark(presence::State state);

    // On a compositor the list is a pop-up beside the main window, which
    // the compositor dismisses when a dialog takes the keyboard: such a
    // close only hides it, and it comes back when its main window has the
    // focus again. The program's own close still ends the program.
    void SetPopUp(bool popUp) { m_popUp = popUp; }
    // The close that ends the program, whatever kind of window the list is.
    void End();
    // Hidden by the user: a dismissal before no longer brings it back.
    void ForgetDismissal() { m_dismissed = false; }

signals:
    // Closing the principal window tells the application to end.
    void Closed();
    // The window has come into view (the chat view opened).
    void Shown();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void ComeBackAfterDismissal(QWindow* focused);

    bool m_popUp = false;
    bool m_ending = false;
    bool m_dismissed = false;  // hidden by the compositor, not by the user
};
