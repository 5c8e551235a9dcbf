#pragma once

#include <QByteArray>

// What becomes of an outbox file once its recipient has stored it. Where the
// working folder has enviados/, it moves there, so the user keeps what was
// sent; elsewhere it is deleted. Either way it leaves outbox/ at once: a
// delivered file left there would go out again at the next pass.
namespace sent_folder {

struct Retired {
    bool left = false;  // the file is no longer in the outbox
    QByteArray keptAs;  // its name in enviados/, empty when it was deleted
};

// Takes the delivered file at `outboxPath` ("outbox\x.txt") out of the
// outbox: renamed into `sentFolder` (a system path with its trailing
// backslash) under its own name, or under the first free variant ("-2",
// "-3", ... before ".txt") when that is taken, never over another file. A
// sent folder that is missing or is no folder, or a rename that fails
// (another file system), deletes the file instead.
Retired retire(const QByteArray& outboxPath, const QByteArray& sentFolder);
// The same for the working folder's enviados\.
Retired retire(const QByteArray& outboxPath);

}  // namespace sent_folder
