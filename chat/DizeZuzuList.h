#pragma once

#include <QWidget>

class QListWidget;

// The chat user list window: one check list box whose ticked users receive
// the lines typed in the chat. It is the program's principal window, so
// closing it ends the program.
class TDizeZuzuList : public QWidget {
    Q_OBJECT
public:
    explicit TDizeZuzuList(QWidget* parent = nullptr);

    QListWidget* UserList = nullptr;

signals:
    // Closing the principal window tells the application to end.
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;
};
