#pragma once

#include <QString>
#include <functional>

// Messages to the desktop's notification service (new mail, chat lines not on
// screen, failed deliveries). Without such a service nothing shows and
// nothing fails. Tests install a recorder; the program one on the desktop's
// service.
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    // Shows title and body; `activated` runs on the user-interface thread when
    // the user activates the notification, if it ever is.
    virtual void notify(const QString& title, const QString& body,
                        std::function<void()> activated = {}) = 0;
    // Whether a notification service answered, so callers can fall back.
    virtual bool available() const = 0;
};
