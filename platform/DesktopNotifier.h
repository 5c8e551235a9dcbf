#pragma once

#include <QString>
#include <functional>
#include <utility>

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
    // As notify, but replaces the notification last shown under the same
    // `tag` while it is still on screen, so that a burst of news from one
    // source shows as one notification. Where there is no replacing, a new one.
    virtual void notifyReplacing(const QString& tag, const QString& title, const QString& body,
                                 std::function<void()> activated = {}) {
        (void)tag;
        notify(title, body, std::move(activated));
    }
    // Whether a notification service answered, so callers can fall back.
    virtual bool available() const = 0;
};
