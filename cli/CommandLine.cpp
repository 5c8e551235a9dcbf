#include "cli/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHash>
#include <QTranslator>

#include "mail/Attachment.h"

#ifndef ZARAVU_VERSION
#error "ZARAVU_VERSION comes from the project's version in CMake"
#endif

namespace command_line {
namespace {

// The option parser's own texts, which Qt writes in English.
class SpanishParserTexts : public QTranslator {
public:
    using QTranslator::QTranslator;

    // Qt asks the installed translators for every text, not just the parser's, so other contexts
    // get a null string, which means "not translated here" and lets the next translator or the
    // source text serve. A parser text missing from the table stays in English in the same way.
    // The keys must match Qt's source texts exactly, and the %1 must stay, since Qt fills it in
    // afterwards.
    QString translate(const char* context, const char* sourceText, const char* /*disambiguation*/,
                      int /*n*/) const override {
        if (qstrcmp(context, "QCommandLineParser") != 0) return {};
        static const QHash<QByteArray, QString> texts = {
            {"Usage: %1", QStringLiteral("Uso: %1")},
            {"Options:", QStringLiteral("Opciones:")},
            {"Arguments:", QStringLiteral("Argumentos:")},
            {"[options]", QStringLiteral("[opciones]")},
            {"Unknown option '%1'.", QStringLiteral("Opción desconocida: «%1».")},
            {"Unknown options: %1.", QStringLiteral("Opciones desconocidas: %1.")},
            {"Missing value after '%1'.", QStringLiteral("Falta el valor tras «%1».")},
            {"Unexpected value after '%1'.", QStringLiteral("Sobra el valor tras «%1».")},
        };
        return texts.value(QByteArray(sourceText));
    }
};

struct Options {
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Muestra esta ayuda y termina.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Muestra la versión y termina.")};
    QCommandLineOption dir{QStringLiteral("dir"),
                           QStringLiteral("Trabaja en CARPETA (con inbox/, outbox/ y users.cfg) "
                                          "en lugar de la carpeta actual."),
                           QStringLiteral("CARPETA")};
    QCommandLineOption userFolder{
        QStringLiteral("user-folder"),
        QStringLiteral("Trabaja en la carpeta del usuario, $XDG_DATA_HOME/zaravu "
                       "(~/.local/share/zaravu), y la prepara si le falta algo: inbox/, "
                       "outbox/, enviados/ (los correos entregados), chat/ (el historial del "
                       "chat), los sonidos y un users.cfg de "
                       "ejemplo. Lee antes la libreta de la oficina, /etc/zaravu/users.cfg, si "
                       "la hay.")};
    QCommandLineOption send{
        QStringLiteral("send"),
        QStringLiteral("Envía un correo a --to con el asunto --subject; el cuerpo sale de "
                       "--body-file o de la entrada estándar. Lo entrega al Zaravu en marcha "
                       "en la misma carpeta; si no hay ninguno, lo deja en outbox/, de donde "
                       "sale a los 10 segundos del próximo arranque.")};
    QCommandLineOption chat{QStringLiteral("chat"),
                            QStringLiteral("Envía TEXTO como línea de charla a los usuarios de "
                                           "--to, separados por comas, a través del Zaravu en "
                                           "marcha en la misma carpeta.")};
    QCommandLineOption to{QStringLiteral("to"),
                          QStringLiteral("El destinatario: su nombre en users.cfg o su "
                                         "dirección (--chat admite varios, separados por comas)."),
                          QStringLiteral("NOMBRE|DIRECCION")};
    QCommandLineOption subject{QStringLiteral("subject"),
                               QStringLiteral("El asunto del correo de --send."),
                               QStringLiteral("TEXTO")};
    QCommandLineOption bodyFile{
        QStringLiteral("body-file"),
        QStringLiteral("Toma el cuerpo del correo de FICHERO (texto UTF-8) en lugar de la "
                       "entrada estándar."),
        QStringLiteral("FICHERO")};
    QCommandLineOption attach{
        QStringLiteral("attach"),
        QStringLiteral("Con --send, adjunta FICHERO al correo (se puede repetir). Los adjuntos "
                       "de un mensaje suman hasta %1.")
            .arg(attachment::boundText()),
        QStringLiteral("FICHERO")};
    QCommandLineOption extract{
        QStringLiteral("extract"),
        QStringLiteral("Escribe los adjuntos intactos del mensaje MENSAJE en CARPETA (por "
                       "omisión, la actual), sin sobrescribir nada; sale con 2 si hay un "
                       "adjunto dañado. Uso: --extract MENSAJE [CARPETA].")};
    QCommandLineOption status{QStringLiteral("status"),
                              QStringLiteral("Muestra la libreta de direcciones y los correos "
                                             "que esperan en outbox/.")};
    QCommandLineOption check{
        QStringLiteral("check"),
        QStringLiteral("Comprueba paso a paso si el equipo DIRECCION|NOMBRE recibe correo y "
                       "charla; sale con 0 si los dos puertos aceptan."),
        QStringLiteral("DIRECCION|NOMBRE")};
    QCommandLineOption keygen{
        QStringLiteral("keygen"),
        QStringLiteral("Crea clave/ y el par de claves del canal cifrado si faltan, y muestra "
                       "la huella de este equipo.")};
    QCommandLineOption trust{
        QStringLiteral("trust"),
        QStringLiteral("Muestra la clave nueva que presentó DIRECCION; con HUELLA "
                       "(SHA256:…, la que comparó con la que le den por teléfono), la acepta si "
                       "es esa. Uso: --trust DIRECCION [HUELLA]."),
        QStringLiteral("DIRECCION")};
    QCommandLineOption forget{
        QStringLiteral("forget"),
        QStringLiteral("Olvida la clave fijada al primer uso para DIRECCION (un equipo que ya "
                       "no tiene el canal cifrado): su correo vuelve a probar el canal y, si no "
                       "lo hay, sale sin cifrar. Una clave del administrador (#clave) no se "
                       "olvida: sale con 2."),
        QStringLiteral("DIRECCION")};

    QCommandLineOption find{
        QStringLiteral("find"),
        QStringLiteral("Muestra los mensajes de la bandeja cuyo equipo, asunto o texto "
                       "contienen TEXTO (sin distinguir mayúsculas ni acentos), uno por línea: "
                       "fecha y hora, equipo, asunto y archivo, separados por tabuladores; "
                       "sale con 1 si no hay ninguno."),
        QStringLiteral("TEXTO")};
    QCommandLineOption box{QStringLiteral("box"),
                           QStringLiteral("La bandeja de --find: inbox (la de entrada, si no se "
                                          "dice), outbox o enviados (los correos entregados, "
                                          "donde hay enviados/)."),
                           QStringLiteral("inbox|outbox|enviados")};

    QCommandLineOption discover{
        QStringLiteral("discover"),
        QStringLiteral("Busca en la red los equipos que anuncian Zaravu (por avahi-daemon) y "
                       "muestra uno por línea: dirección, nombre, «cifrado» si anuncia su "
                       "huella y «en la libreta» si users.cfg ya la nombra, separados por "
                       "tabuladores; sale con 1 si no hay ninguno y con 2 si no hay "
                       "descubrimiento.")};
    QCommandLineOption wait{QStringLiteral("wait"),
                            QStringLiteral("Los segundos que busca --discover (3 si no se dice)."),
                            QStringLiteral("SEGUNDOS")};

    void addTo(QCommandLineParser& parser) const {
        parser.setApplicationDescription(
            QStringLiteral("Zaravu: correo y charla en la red local."));
        for (const QCommandLineOption* option :
             {&help,    &version,  &dir,    &userFolder, &send,     &chat,  &to,
              &subject, &bodyFile, &attach, &extract,    &status,   &check, &keygen,
              &trust,   &forget,   &find,   &box,        &discover, &wait})
            parser.addOption(*option);
        parser.addPositionalArgument(QStringLiteral("TEXTO"),
                                     QStringLiteral("La línea de charla de --chat."),
                                     QStringLiteral("[TEXTO]"));
    }
};

// Starts from a fresh Invocation, so fields filled before the error was found do not reach the
// caller.
Invocation invalid(const QString& error) {
    Invocation invocation;
    invocation.mode = Mode::Invalid;
    invocation.error = error + QStringLiteral(" Vea «zaravu --help».");
    return invocation;
}

// --extract MESSAGE [FOLDER]: it works on any file, in no working folder.
Invocation extractInvocation(Invocation invocation, const QCommandLineParser& parser,
                             const QStringList& words) {
    if (words.isEmpty() || words.size() > 2)
        return invalid(QStringLiteral("--extract necesita el MENSAJE y, si acaso, la CARPETA."));
    // parse comes here before its own checks of these options, so they are refused here. --attach
    // and --box are not in the list because parse has already turned them down.
    for (const char* other : {"to", "subject", "body-file", "dir", "user-folder"})
        if (parser.isSet(QLatin1String(other)))
            return invalid(QStringLiteral("--%1 no vale con --extract.").arg(QLatin1String(other)));
    invocation.extractFile = words[0];
    // value(1) gives an empty string when only the message was named, where words[1] would be out
    // of range; attached_mail::extract takes the empty folder as the current one.
    invocation.extractFolder = words.value(1);
    invocation.mode = Mode::Extract;
    return invocation;
}

}  // namespace

Invocation parse(const QStringList& arguments) {
    const Options options;
    QCommandLineParser parser;
    options.addTo(parser);
    if (!parser.parse(arguments)) return invalid(parser.errorText());

    Invocation invocation;
    if (parser.isSet(options.help)) {
        invocation.mode = Mode::Help;
        return invocation;
    }
    if (parser.isSet(options.version)) {
        invocation.mode = Mode::Version;
        return invocation;
    }

    invocation.userFolder = parser.isSet(options.userFolder);
    if (parser.isSet(options.dir)) {
        invocation.dir = parser.value(options.dir);
        if (invocation.dir.isEmpty()) return invalid(QStringLiteral("--dir necesita una carpeta."));
        if (invocation.userFolder)
            return invalid(QStringLiteral("Use --dir o --user-folder, no los dos."));
    }

    int commands = 0;
    for (const QCommandLineOption* command :
         {&options.send, &options.chat, &options.status, &options.check, &options.keygen,
          &options.trust, &options.forget, &options.find, &options.extract, &options.discover})
        commands += parser.isSet(*command) ? 1 : 0;
    if (commands > 1)
        return invalid(QStringLiteral(
            "Use solo una de --send, --chat, --status, --check, --keygen, --trust, --forget, "
            "--find, --extract y --discover."));
    if (parser.isSet(options.box) && !parser.isSet(options.find))
        return invalid(QStringLiteral("--box solo vale con --find."));
    if (parser.isSet(options.wait)) {
        bool number = false;
        invocation.waitSeconds = parser.value(options.wait).toInt(&number);
        if (!parser.isSet(options.discover))
            return invalid(QStringLiteral("--wait solo vale con --discover."));
        if (!number || invocation.waitSeconds < 1 || invocation.waitSeconds > 600)
            return invalid(QStringLiteral("--wait es un número de segundos de 1 a 600."));
    }
    if (parser.isSet(options.attach) && !parser.isSet(options.send))
        return invalid(QStringLiteral("--attach solo vale con --send."));
    invocation.attachments = parser.values(options.attach);

    const bool hasTo = parser.isSet(options.to);
    invocation.to = parser.value(options.to);
    invocation.hasSubject = parser.isSet(options.subject);
    invocation.subject = parser.value(options.subject);
    invocation.bodyFile = parser.value(options.bodyFile);
    const QStringList words = parser.positionalArguments();

    if (parser.isSet(options.send)) {
        if (!hasTo || invocation.to.isEmpty())
            return invalid(QStringLiteral("--send necesita el destinatario en --to."));
        if (!invocation.hasSubject)
            return invalid(
                QStringLiteral("--send necesita el asunto en --subject (puede ir "
                               "vacío: --subject \"\")."));
        if (!words.isEmpty())
            return invalid(
                QStringLiteral("--send no toma más argumentos: el cuerpo sale de "
                               "--body-file o de la entrada estándar."));
        invocation.mode = Mode::Send;
        return invocation;
    }
    if (parser.isSet(options.extract)) return extractInvocation(invocation, parser, words);
    if (parser.isSet(options.bodyFile))
        return invalid(QStringLiteral("--body-file solo vale con --send."));
    if (invocation.hasSubject) return invalid(QStringLiteral("--subject solo vale con --send."));

    if (parser.isSet(options.chat)) {
        if (!hasTo || invocation.to.isEmpty())
            return invalid(QStringLiteral("--chat necesita los destinatarios en --to."));
        if (words.isEmpty())
            return invalid(QStringLiteral("--chat necesita el TEXTO de la línea."));
        // Unquoted words are one line, as the shell split it.
        invocation.text = words.join(QLatin1Char(' '));
        invocation.mode = Mode::Chat;
        return invocation;
    }
    if (hasTo) return invalid(QStringLiteral("--to solo vale con --send o --chat."));
    // --trust's fingerprint, the one the user compared.
    if (parser.isSet(options.trust) && words.size() == 1)
        invocation.fingerprint = words.first();
    else if (!words.isEmpty())
        return invalid(QStringLiteral("Sobra el argumento «%1».").arg(words.first()));

    if (parser.isSet(options.find)) {
        invocation.find = parser.value(options.find);
        if (parser.isSet(options.box)) invocation.box = parser.value(options.box);
        if (invocation.box != QStringLiteral("inbox") &&
            invocation.box != QStringLiteral("outbox") &&
            invocation.box != QStringLiteral("enviados"))
            return invalid(
                QStringLiteral("--box es inbox, outbox o enviados, no «%1».").arg(invocation.box));
        invocation.mode = Mode::Find;
    } else if (parser.isSet(options.status)) {
        invocation.mode = Mode::Status;
    } else if (parser.isSet(options.check)) {
        invocation.target = parser.value(options.check);
        invocation.mode = Mode::Check;
    } else if (parser.isSet(options.discover)) {
        invocation.mode = Mode::Discover;
    } else if (parser.isSet(options.keygen)) {
        invocation.mode = Mode::Keygen;
    } else if (parser.isSet(options.trust)) {
        invocation.target = parser.value(options.trust);
        invocation.mode = Mode::Trust;
    } else if (parser.isSet(options.forget)) {
        invocation.target = parser.value(options.forget);
        invocation.mode = Mode::Forget;
    }
    return invocation;
}

QString helpText(const QStringList& arguments) {
    const Options options;
    QCommandLineParser parser;
    options.addTo(parser);
    parser.parse(arguments);
    QString text = parser.helpText();
    // The usage line names the program, not the path it was started by.
    const qsizetype start = text.indexOf(QStringLiteral(": ")) + 2;
    const qsizetype end = text.indexOf(QLatin1Char(' '), start);
    if (start >= 2 && end > start) text.replace(start, end - start, QStringLiteral("zaravu"));
    text += QStringLiteral(
        "\nSin opciones trabaja en la carpeta actual, como siempre.\n"
        "Un segundo arranque del mismo usuario en la misma carpeta muestra la ventana del\n"
        "que ya está en marcha y termina con 0.\n"
        "Códigos de salida de --send y --chat: 0 entregado, 1 no se pudo, 2 destinatario\n"
        "desconocido, línea de más de 9999 bytes o carácter que Windows-1252 no admite\n"
        "(y entonces no se escribe nada).\n"
        "Códigos de salida de --check: 0 los dos puertos aceptan, 1 el equipo los rechaza,\n"
        "2 no contesta, 3 el nombre no se resuelve, 4 los dos puertos no dicen lo mismo.\n");
    text += QStringLiteral(
                "Los adjuntos de --attach suman hasta %1; por encima, --send sale con 2 sin\n"
                "escribir nada.\n"
                "Códigos de salida de --extract: 0 todo escrito, 1 algo no se pudo escribir,\n"
                "2 algún adjunto dañado.\n")
                .arg(attachment::boundText());
    text += QStringLiteral(
        "Códigos de salida de --trust: 0 aceptada, 1 nada aceptado (no hay clave nueva, o\n"
        "sin HUELLA solo se muestra), 2 rechazada (otra huella, o la fija el administrador).\n"
        "Códigos de salida de --forget: 0 olvidada, 1 no había ninguna, 2 la fija el\n"
        "administrador con #clave (se dice en qué archivo).\n");
    return text;
}

QString versionText() {
    // The two literals are joined at compile time, so ZARAVU_VERSION must be defined as a quoted
    // string, not as a bare number.
    return QStringLiteral("zaravu " ZARAVU_VERSION);
}

void installSpanishTexts() {
    QCoreApplication* application = QCoreApplication::instance();
    // Without an application object there is nothing to install on, and the parser's messages stay
    // in English; call this after creating it.
    if (application == nullptr) return;
    // installTranslator does not take ownership. The application is given as parent, so the
    // translator lives as long as it does and is deleted with it. Each call adds another one, so
    // one call is enough.
    QCoreApplication::installTranslator(new SpanishParserTexts(application));
}

}  // namespace command_line
