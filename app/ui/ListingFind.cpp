#include "app/ui/ListingFind.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>

#include "app/ui/Boxes.h"
#include "app/ui/ListingView.h"
#include "mail/BackgroundWorker.h"
#include "platform/Win1252.h"

namespace {

// The display names as the window shows them, copied for the worker.
find_index::Index::NameOfAddress nameLookup(std::vector<address_book::Entry> book) {
    // The closure owns its book, so later edits to the window's book cannot reach a build under
    // way.
    return [book = std::move(book)](const QByteArray& address) {
        return address_book::nameOf(book, address);
    };
}

}  // namespace

ListingFind::ListingFind(TBoxes* boxes, ListingView* view)
    : QObject(boxes),
      m_boxes(boxes),
      m_view(view),
      m_field(new QLineEdit(boxes)),
      m_none(new QLabel(win1252::toUnicode("Ning\xFAn mensaje"), view->viewport())),
      m_worker(std::make_unique<BackgroundWorker>()) {
    m_field->setObjectName(QStringLiteral("Buscar"));
    m_field->setAccessibleName(QStringLiteral("Buscar"));
    m_field->setPlaceholderText(QStringLiteral("Buscar (Esc: todo)"));
    m_field->setClearButtonEnabled(true);
    // The clear button is read by its action's words.
    const QString clearWords = win1252::toUnicode("Borrar la b\xFAsqueda");
    for (QAction* action : m_field->findChildren<QAction*>()) {
        action->setText(clearWords);
        action->setToolTip(clearWords);
    }
    for (QWidget* button : m_field->findChildren<QWidget*>()) button->setAccessibleName(clearWords);
    // The empty row alone said nothing of why it was empty.
    m_none->setObjectName(QStringLiteral("NingunMensaje"));
    m_none->setAlignment(Qt::AlignCenter);
    m_none->setGeometry(0, 0, 353, 40);
    m_none->setStyleSheet(QStringLiteral("color: #2c4c78; background: transparent;"));
    m_none->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_none->hide();
    connect(this, &ListingFind::narrowed, this, &ListingFind::showNoneNote);
    connect(m_view->listing(), &QAbstractItemModel::modelReset, this, &ListingFind::showNoneNote);
    // Where the chat line sits in its own view, below the listing.
    m_field->setGeometry(184, 384, 249, 24);
    m_field->hide();
    m_field->installEventFilter(this);
    m_view->installEventFilter(this);
    connect(m_field, &QLineEdit::textEdited, this, &ListingFind::search);
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty()) search();  // the clear button
    });
    auto* shortcut = new QShortcut(QKeySequence::Find, boxes);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (m_view->isVisible()) open();
    });
    connect(m_view->listing(), &ListingModel::listed, this, [this] {
        if (!m_open) return;
        rebuild();
        search();
    });
}

ListingFind::~ListingFind() = default;

void ListingFind::open() {
    if (!m_open) {
        m_open = true;
        m_folder = m_view->listing()->folder();
        m_field->clear();
    }
    m_field->show();
    m_field->raise();
    m_field->setFocus();
    // Opened again, the find keeps its text, and selecting it lets the next key replace it.
    m_field->selectAll();
    // During a read the listed signal does this instead.
    if (!m_view->listing()->isReading()) rebuild();
}

void ListingFind::close() {
    if (!m_open) return;
    m_open = false;
    ++m_generation;
    m_latest.store(m_generation);
    m_field->clear();
    m_field->hide();
    m_none->hide();
    m_view->listing()->showAll();
    if (m_view->isVisible()) m_view->takeFocus();
}

void ListingFind::boxShown(const QByteArray& folder) {
    if (!m_open) return;
    if (folder != m_folder) {
        close();
        return;
    }
    m_field->show();
    m_field->raise();
}

void ListingFind::showNoneNote() {
    const ListingModel* listing = m_view->listing();
    m_none->setVisible(m_open && listing->isNarrowed() && listing->isEmpty());
    if (m_none->isVisible()) m_none->resize(m_view->viewport()->width(), m_none->height());
}

void ListingFind::hideField() {
    m_field->hide();
}

void ListingFind::peerNamesChanged() {
    if (!m_open || m_view->listing()->isReading()) return;
    // The table is the same, so rebuild() would return early without this.
    m_indexed = nullptr;
    rebuild();
    search();
}

void ListingFind::rebuild() {
    const std::shared_ptr<const NameTable> table = m_view->listing()->names();
    if (table.get() == m_indexed) return;
    m_indexed = table.get();
    m_worker->post([this, table, folder = m_view->listing()->folder(),
                    nameOf = nameLookup(m_boxes->AddressBook())] {
        m_workerSide.index = std::make_shared<const find_index::Index>(
            find_index::Index::build(folder, *table, nameOf));
        BackgroundWorker::handBackFreedMemory();
        m_workerSide.table = table;
        m_workerSide.lastText.clear();
        m_workerSide.lastRows.reset();
    });
}

void ListingFind::search() {
    if (!m_open) return;
    const QByteArray text = win1252::encodeText(m_field->text());
    const quint64 generation = ++m_generation;
    m_latest.store(generation);
    if (find_index::findsAll(text)) {
        m_view->listing()->showAll();
        ++m_answered;
        emit narrowed();
        return;
    }
    m_worker->post([this, text, generation] {
        // A later keystroke asks again: this one need not be answered.
        if (m_latest.load() != generation || !m_workerSide.index) return;
        WorkerSide& side = m_workerSide;
        const QByteArray folded = find_index::needleOf(text);
        // A text that holds the last one can only narrow its matches.
        const bool narrower =
            !side.lastText.isEmpty() && side.lastRows && folded.contains(side.lastText);
        auto rows = std::make_shared<const std::vector<std::uint32_t>>(
            narrower ? side.index->matches(text, *side.lastRows) : side.index->matches(text));
        side.lastText = folded;
        side.lastRows = rows;
        BackgroundWorker::answer(
            this, [this, rows = std::move(rows), table = side.table, generation]() mutable {
                if (generation != m_generation || table != m_view->listing()->names()) return;
                m_view->listing()->showShared(std::move(rows));
                ++m_answered;
                emit narrowed();
            });
    });
}

bool ListingFind::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_field && watched != m_view) return QObject::eventFilter(watched, event);
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // In the narrowed listing Escape shows the whole box again, too.
    if (watched == m_view) {
        if (!m_open || key->key() != Qt::Key_Escape) return false;
        // Accepting the override makes Qt send Escape on as a key press, which then closes the
        // find, instead of firing a shortcut.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        close();
        return true;
    }
    // Escape is the find's before it is the window's.
    if (event->type() == QEvent::ShortcutOverride && key->key() == Qt::Key_Escape) {
        event->accept();
        return true;
    }
    if (event->type() != QEvent::KeyPress) return false;
    if (key->key() == Qt::Key_Escape) {
        close();
        return true;
    }
    // Down or Enter go on to the narrowed rows.
    if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        m_view->takeFocus();
        return true;
    }
    return false;
}
