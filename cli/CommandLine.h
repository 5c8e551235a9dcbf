#pragma once

#include <QString>
#include <QStringList>

// The program's command line: what the user asked for, read before any
// window or port exists, so that --help, --version and the script commands
// never start the messenger.
namespace command_line {

enum class Mode {
    Run,       // the messenger itself
    Help,      // print the help and end
    Version,   // print the version and end
    Send,      // hand a mail message to the running instance (or the outbox)
    Chat,      // hand a chat line to the running instance
    Status,    // print the address book and the outbox
    Check,     // check that a workstation can be reached
    Keygen,    // make clave/ and this folder's key pair
    Trust,     // show, or accept, the new key an address presented
    Forget,    // remove an address's first-use pin
    Find,      // print the messages of a box that hold a text
    Extract,   // write the attachments of a message file into a folder
    Discover,  // list the workstations that announce themselves on the network
    Invalid,   // the arguments make no sense: print `error` and end with 2
};

struct Invocation {
    Mode mode = Mode::Run;
    QString dir;              // --dir; empty: the current directory
    bool userFolder = false;  // --user-folder
    QString to;               // --to, as given (names or addresses, comma separated for --chat)
    QString subject;          // --subject
    bool hasSubject = false;
    QString bodyFile;     // --body-file; empty: standard input
    QString text;         // the chat line of --chat
    QString target;       // the address or name of --check, the address of --trust and --forget
    QString fingerprint;  // the fingerprint --trust was given; empty: only show the key
    QString find;         // the text of --find
    QString box = QStringLiteral("inbox");  // --box of --find: "inbox" or "outbox"
    QStringList attachments;                // --attach, in order given
    QString extractFile;                    // the message file of --extract
    QString extractFolder;                  // where --extract writes; empty: the current directory
    int waitSeconds = 3;                    // --wait of --discover
    QString error;                          // for Mode::Invalid, in Spanish
};

// Reads the arguments (argv[0] first, as main gets them). Needs no
// application object; the texts are Spanish only once one exists with
// installSpanishTexts() done, so callers parse again then (it is cheap).
Invocation parse(const QStringList& arguments);

// The help text, in Spanish.
QString helpText(const QStringList& arguments);

// "zaravu 0.1": the program's name and the project's version.
QString versionText();

// Makes the texts the option parser writes itself ("Usage:", its error
// messages) Spanish; needs the application object.
void installSpanishTexts();

}  // namespace command_line
