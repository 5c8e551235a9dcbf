#include "discovery/ui/DiscoveryWindow.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "chat/ui/DizeZuzuList.h"
#include "discovery/Browser.h"
#include "platform/Win1252.h"
#include "platform/ui/Application.h"
#include "transport/SecureIdentity.h"

namespace {

constexpr int kOfferRole = Qt::UserRole;
// What a row offers, kept on its first cell.
enum OfferBits { kWrite = 1, kAdd = 2 };

const address_book::Entry* entryOf(const std::vector<address_book::Entry>& book,
                                   const QByteArray& address) {
    for (const address_book::Entry& entry : book)
        if (entry.address == address) return &entry;
    return nullptr;
}

QString shortFingerprint(const QByteArray& fingerprint) {
    const QString grouped = QString::fromLatin1(secure_identity::grouped(fingerprint));
    return grouped.section(QLatin1Char(' '), 0, 3) + QStringLiteral(" …");
}

}  // namespace

DiscoveryWindow::DiscoveryWindow(Browser& browser, Host host, QWidget* parent)
    : QWidget(parent, Qt::Window), m_browser(browser), m_host(std::move(host)) {
    setObjectName(QStringLiteral("EquiposEnLaRed"));
    setWindowTitle(QStringLiteral("Equipos en la red"));
    setAccessibleName(QStringLiteral("Equipos en la red"));
    auto* layout = new QVBoxLayout(this);
    Anuncio = new QLabel(this);
    Anuncio->setWordWrap(true);
    Estado = new QLabel(this);
    Estado->setWordWrap(true);
    Equipos = new QTreeWidget(this);
    Equipos->setAccessibleName(QStringLiteral("Equipos encontrados"));
    Equipos->setRootIsDecorated(false);
    Equipos->setUniformRowHeights(true);
    Equipos->setHeaderLabels({QStringLiteral("Equipo"), QStringLiteral("Dirección"),
                              QStringLiteral("Huella anunciada"), QStringLiteral("Libreta")});
    Equipos->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    Escribir = new QPushButton(QStringLiteral("&Escribir"), this);
    Anadir = new QPushButton(QStringLiteral("&Añadir a la libreta"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Escribir);
    buttons->addWidget(Anadir);
    layout->addWidget(Anuncio);
    layout->addWidget(Estado);
    layout->addWidget(Equipos, 1);
    layout->addLayout(buttons);
    resize(640, 320);

    connect(&m_browser, &Browser::changed, this, &DiscoveryWindow::refresh);
    connect(&m_browser, &Browser::allForNow, this, &DiscoveryWindow::refresh);
    connect(Equipos, &QTreeWidget::currentItemChanged, this,
            [this] { application::guarded([this] { selectionChanged(); }); });
    connect(Escribir, &QPushButton::clicked, this, [this] {
        application::guarded([this] {
            if (const auto offer = current(); offer && offer->write) m_host.write(offer->address);
        });
    });
    connect(Anadir, &QPushButton::clicked, this, [this] {
        application::guarded([this] {
            const auto offer = current();
            if (!offer || !offer->add) return;
            const QString refusal = m_host.add(offer->address, offer->name);
            m_note = refusal;
            refresh();
        });
    });
    fill();
}

void DiscoveryWindow::refresh() {
    // Many changes in one turn of the loop are drawn once.
    if (m_filling) return;
    m_filling = true;
    QTimer::singleShot(0, this, [this] {
        m_filling = false;
        application::guarded([this] { fill(); });
    });
}

void DiscoveryWindow::fill() {
    const QByteArray chosen = current() ? current()->address : QByteArray();
    const std::vector<address_book::Entry> book = m_host.book();
    const bool full = static_cast<int>(book.size()) >= address_book::kMaxEntries;
    Equipos->clear();
    QTreeWidgetItem* again = nullptr;
    for (const announcement::Peer& peer : m_browser.found()) {
        auto* row = new QTreeWidgetItem(Equipos);
        row->setText(Name, peer.name);
        row->setText(Address, QString::fromLatin1(peer.address));
        const address_book::Entry* entry = entryOf(book, peer.address);
        const std::optional<QByteArray> pin = m_host.pinnedOf(peer.address);
        const bool otherKey = pin && !peer.fingerprint.isEmpty() && *pin != peer.fingerprint;
        if (!peer.fingerprint.isEmpty()) {
            row->setText(Key, QStringLiteral("cifrado, ") + shortFingerprint(peer.fingerprint));
            row->setToolTip(Key, QString::fromLatin1(secure_identity::grouped(peer.fingerprint)));
        }
        int offers = 0;
        if (otherKey) {
            row->setText(Book, QStringLiteral("clave distinta de la fijada: no se ofrece nada"));
            row->setToolTip(Book, QStringLiteral("Fijada: ") +
                                      QString::fromLatin1(secure_identity::grouped(*pin)));
        } else {
            offers = kWrite;
            if (entry != nullptr) {
                row->setText(Book,
                             QStringLiteral("en la libreta: ") + win1252::toUnicode(entry->name));
            } else if (!full) {
                offers |= kAdd;
            }
        }
        // The chat list's marks for those the book names; the others are not
        // probed, since nothing is sent to a mere proposal.
        const std::optional<presence::PeerState> state =
            entry != nullptr ? m_host.presenceOf(peer.address) : std::nullopt;
        row->setIcon(Name,
                     TDizeZuzuList::PresenceMark(state ? state->state : presence::State::Unknown));
        if (state) row->setToolTip(Name, presence::tooltipText(*state));
        row->setData(Name, kOfferRole, offers);
        if (peer.address == chosen && again == nullptr) again = row;
    }
    if (again != nullptr) Equipos->setCurrentItem(again);
    Anuncio->setText(m_host.announcement ? m_host.announcement() : QString());
    const QString reason = m_browser.reason();
    if (!reason.isEmpty())
        Estado->setText(reason.left(1).toUpper() + reason.mid(1) + QLatin1Char('.'));
    else if (m_browser.found().isEmpty())
        Estado->setText(m_browser.settled() ? QStringLiteral("No se ha encontrado ningún equipo.")
                                            : QStringLiteral("Buscando equipos en la red…"));
    else
        Estado->setText(
            m_browser.found().size() == 1
                ? QStringLiteral("1 equipo encontrado.")
                : QStringLiteral("%1 equipos encontrados.").arg(m_browser.found().size()));
    if (!m_note.isEmpty()) Estado->setText(Estado->text() + QLatin1Char(' ') + m_note);
    selectionChanged();
}

std::optional<DiscoveryWindow::Offer> DiscoveryWindow::current() const {
    const QTreeWidgetItem* row = Equipos->currentItem();
    if (row == nullptr) return std::nullopt;
    const int offers = row->data(Name, kOfferRole).toInt();
    return Offer{row->text(Address).toLatin1(), row->text(Name), (offers & kWrite) != 0,
                 (offers & kAdd) != 0};
}

void DiscoveryWindow::selectionChanged() {
    const auto offer = current();
    Escribir->setEnabled(offer && offer->write);
    Anadir->setEnabled(offer && offer->add);
}
