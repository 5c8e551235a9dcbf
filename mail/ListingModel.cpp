#include "mail/ListingModel.h"

#include <QFont>
#include <QStringList>
#include <algorithm>

#include "mail/BackgroundWorker.h"
#include "platform/Win1252.h"

namespace {

constexpr int kColumns = 4;
// Equal to kColumns, so the optional column comes right after the fixed ones.
constexpr int kDeliveryColumn = 4;
// Rows sorted ahead of the rest: more than a screen of the grid holds.
constexpr qsizetype kFirstScreen = 128;

}  // namespace

ListingModel::ListingModel(QObject* parent)
    : QAbstractTableModel(parent), m_worker(std::make_unique<BackgroundWorker>()) {}

ListingModel::~ListingModel() = default;

void ListingModel::list(const QByteArray& folder) {
    // One row of empty cells until the folder has been read; nothing of
    // the listing before remains.
    beginResetModel();
    m_folder = folder;
    m_table = std::make_shared<NameTable>();
    m_allPresent = true;
    m_present.clear();
    m_shown.reset();
    m_heads.clear();
    m_goneWhileReading.clear();
    m_narrowed = false;
    m_reading = true;
    const quint64 generation = ++m_generation;
    endResetModel();
    // Then the folder's messages, off this thread, in the order their files
    // arrived (each one's modification time, read with its entry, ties by
    // name): the name says the minute and the sender's clock, not when it
    // came. First the names a first screen needs in their order, then all.
    m_worker->post([this, folder, generation] {
        NameTable names;
        names.trackFirst(kFirstScreen);  // picked while each name is at hand
        folder_listing::forEachNameAndTime(
            folder,
            [&names](std::string_view name, std::int64_t time) { names.append(name, time); },
            [&names](qsizetype bytes) { names.reserve(bytes); });
        if (names.size() > kFirstScreen) {
            auto first = std::make_shared<const NameTable>(names.first(kFirstScreen));
            BackgroundWorker::answer(this, [this, first = std::move(first), generation]() mutable {
                take(std::move(first), generation, false);
            });
        }
        names.sortByTime();
        auto table = std::make_shared<const NameTable>(std::move(names));
        BackgroundWorker::handBackFreedMemory();
        BackgroundWorker::answer(this, [this, table = std::move(table), generation]() mutable {
            take(std::move(table), generation, true);
        });
    });
}

void ListingModel::take(std::shared_ptr<const NameTable> table, quint64 generation, bool whole) {
    if (generation != m_generation) return;  // a later listing was asked for
    beginResetModel();
    m_table = std::move(table);
    m_present.clear();
    m_allPresent = m_goneWhileReading.isEmpty();
    if (!m_allPresent) {
        m_present.reserve(static_cast<std::size_t>(m_table->size()));
        for (qsizetype i = 0; i < m_table->size(); ++i) {
            if (!m_goneWhileReading.contains(m_table->name(i)))
                m_present.push_back(static_cast<std::uint32_t>(i));
        }
    }
    m_shown.reset();
    m_narrowed = false;
    // A first screen's rows are the whole order's first rows, but their
    // table rows differ.
    m_heads.clear();
    m_reading = !whole;
    if (!m_reading) m_goneWhileReading.clear();
    endResetModel();
    if (!m_reading) emit listed();
}

void ListingModel::setDelivery(DeliveryOf deliveryOf, QIcon failedMark) {
    const bool had = static_cast<bool>(m_deliveryOf);
    const bool has = static_cast<bool>(deliveryOf);
    // columnCount() depends on m_deliveryOf, so the view must be told before the assignment and
    // again after it. Replacing one function by another changes no columns and only refreshes the
    // cells.
    if (has && !had) beginInsertColumns({}, kDeliveryColumn, kDeliveryColumn);
    if (had && !has) beginRemoveColumns({}, kDeliveryColumn, kDeliveryColumn);
    m_deliveryOf = std::move(deliveryOf);
    m_failedMark = std::move(failedMark);
    if (has && !had) endInsertColumns();
    if (had && !has) endRemoveColumns();
    deliveryChanged();
}

void ListingModel::setRowMark(RowMarkOf markOf) {
    m_markOf = std::move(markOf);
    deliveryChanged();
}

void ListingModel::setUnread(UnreadOf unreadOf) {
    m_unreadOf = std::move(unreadOf);
    deliveryChanged();
}

void ListingModel::unreadChanged(const QByteArray& name) {
    const int row = rowOf(name);
    if (row < 0) return;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void ListingModel::setUnreadColours(const QColor& background, const QColor& text) {
    m_unreadBackground = background;
    m_unreadText = text;
    deliveryChanged();
}

bool ListingModel::isUnreadRow(int row) const {
    if (!m_unreadOf) return false;
    const std::optional<std::uint32_t> tableRow = tableRowOf(row);
    return tableRow && m_unreadOf(m_table->name(*tableRow));
}

QString ListingModel::spokenRow(int row) const {
    // The time, the peer and the subject, as the row reads, and the
    // outbox's delivery where it says something: a focused row is read
    // whole, not by its first cell only.
    QStringList parts;
    for (int column : {0, 1, 2, kDeliveryColumn}) {
        if (column >= columnCount()) continue;
        const QByteArray text = cell(row, column);
        if (text.isEmpty()) continue;
        parts.append(column == 1 || column == 2 ? win1252::decodeText(text)
                                                : win1252::toUnicode(text));
    }
    return parts.join(QStringLiteral(", "));
}

void ListingModel::deliveryChanged() {
    // rowCount() is at least 1, so the last index is valid for an empty listing too.
    emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void ListingModel::peerNamesChanged() {
    // The cached heads hold names already looked up; they must go before the signal, or the view
    // would fetch the old ones again.
    m_heads.clear();
    emit dataChanged(index(0, 1), index(rowCount() - 1, 1));
}

void ListingModel::showOnly(const std::vector<std::uint32_t>& tableRows) {
    showShared(std::make_shared<const std::vector<std::uint32_t>>(tableRows));
}

void ListingModel::showShared(std::shared_ptr<const std::vector<std::uint32_t>> tableRows) {
    if (!tableRows) tableRows = std::make_shared<const std::vector<std::uint32_t>>();
    const auto size = static_cast<std::uint32_t>(m_table->size());
    if (m_allPresent && (tableRows->empty() || tableRows->back() < size)) {
        // Every file is still listed: the matches are the rows, as given.
    } else {
        // Matches of files since gone are not shown; both lists are in order.
        auto shown = std::make_shared<std::vector<std::uint32_t>>();
        if (m_allPresent)
            std::copy_if(tableRows->begin(), tableRows->end(), std::back_inserter(*shown),
                         [size](std::uint32_t row) { return row < size; });
        else
            std::set_intersection(tableRows->begin(), tableRows->end(), m_present.begin(),
                                  m_present.end(), std::back_inserter(*shown));
        tableRows = std::move(shown);
    }
    beginResetModel();
    m_shown = std::move(tableRows);
    m_narrowed = true;
    endResetModel();
}

void ListingModel::showAll() {
    if (!m_narrowed) return;
    beginResetModel();
    m_shown.reset();
    m_narrowed = false;
    endResetModel();
}

std::size_t ListingModel::shownCount() const {
    if (m_narrowed) return m_shown->size();
    return m_allPresent ? static_cast<std::size_t>(m_table->size()) : m_present.size();
}

std::optional<std::uint32_t> ListingModel::tableRowOf(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= shownCount()) return std::nullopt;
    const auto at = static_cast<std::size_t>(row);
    if (m_narrowed) return (*m_shown)[at];
    return m_allPresent ? static_cast<std::uint32_t>(row) : m_present[at];
}

QByteArray ListingModel::fileName(int row) const {
    const std::optional<std::uint32_t> tableRow = tableRowOf(row);
    return tableRow ? m_table->name(*tableRow) : QByteArray();
}

int ListingModel::rowOf(const QByteArray& name) const {
    const qsizetype tableRow = m_table->indexOf(std::string_view(name.constData(), name.size()));
    if (tableRow < 0) return -1;
    const auto key = static_cast<std::uint32_t>(tableRow);
    if (!m_narrowed && m_allPresent) return static_cast<int>(tableRow);
    const std::vector<std::uint32_t>& rows = m_narrowed ? *m_shown : m_present;
    const auto at = std::lower_bound(rows.begin(), rows.end(), key);
    if (at == rows.end() || *at != key) return -1;
    return static_cast<int>(at - rows.begin());
}

void ListingModel::removeName(const QByteArray& name) {
    if (m_reading) m_goneWhileReading.insert(name);
    const qsizetype tableRow = m_table->indexOf(std::string_view(name.constData(), name.size()));
    if (tableRow < 0) return;
    const auto key = static_cast<std::uint32_t>(tableRow);
    const int row = rowOf(name);
    if (m_allPresent) {
        // The first file to go: the present rows are listed from now on.
        m_present.resize(static_cast<std::size_t>(m_table->size()));
        for (std::size_t i = 0; i < m_present.size(); ++i)
            m_present[i] = static_cast<std::uint32_t>(i);
        m_allPresent = false;
    }
    const auto present = std::lower_bound(m_present.begin(), m_present.end(), key);
    if (present == m_present.end() || *present != key) return;
    const auto dropShown = [this, row] {
        if (!m_narrowed || row < 0) return;
        auto shown = std::make_shared<std::vector<std::uint32_t>>(*m_shown);
        shown->erase(shown->begin() + row);
        m_shown = std::move(shown);
    };
    if (row >= 0 && shownCount() == 1) {
        // The last row goes: the listing becomes its one empty row.
        beginResetModel();
        m_present.erase(present);
        dropShown();
        m_heads.remove(key);
        endResetModel();
        return;
    }
    if (row >= 0) beginRemoveRows({}, row, row);
    m_present.erase(present);
    dropShown();
    m_heads.remove(key);
    if (row >= 0) endRemoveRows();
}

// Reads the file on the calling thread at the first request. Use the reference at once: it may not
// outlast a change to m_heads.
const ListingModel::Head& ListingModel::headOf(std::uint32_t tableRow) const {
    const auto known = m_heads.constFind(tableRow);
    if (known != m_heads.constEnd()) return *known;
    // Read when the row is first shown, and kept while the listing lasts.
    Head head;
    const folder_listing::Head lines = folder_listing::readHead(m_folder + m_table->name(tableRow));
    if (lines.opened) {
        head.name =
            (m_nameOf ? m_nameOf(lines.address) : lines.address).left(folder_listing::kCellCut);
        head.subject = lines.subject;
        head.attachments = lines.attachments;
    }
    // A file that could not be opened is kept as an empty head, so it is not tried again at every
    // repaint.
    return *m_heads.insert(tableRow, head);
}

QByteArray ListingModel::cell(int row, int column) const {
    const std::optional<std::uint32_t> tableRow = tableRowOf(row);
    if (!tableRow) return {};
    switch (column) {
        case 0:
            return folder_listing::timeOfName(m_table->name(*tableRow));
        case 1:
            return headOf(*tableRow).name;
        case 2:
            return headOf(*tableRow).subject;
        case 3:
            return m_table->name(*tableRow);
        case kDeliveryColumn:
            return m_deliveryOf ? m_deliveryOf(m_table->name(*tableRow)).reason : QByteArray();
        default:
            return {};
    }
}

int ListingModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return std::max<int>(1, static_cast<int>(shownCount()));
}

int ListingModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return m_deliveryOf ? kColumns + 1 : kColumns;
}

QVariant ListingModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int row = index.row();
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole: {
            // The name and subject are text; a reference shows as its character.
            if (column == 1 || column == 2) return win1252::decodeText(cell(row, column));
            const QString text = win1252::toUnicode(cell(row, column));
            // An unread message: a dot before its time. The middle dot is
            // narrow enough for the time to stay whole in the column's 55
            // pixels in the skin's bold font, where a bullet cuts it.
            if (column == 0 && isUnreadRow(row)) return QStringLiteral("\u00B7") + text;
            return text;
        }
        case Qt::AccessibleTextRole:
            return spokenRow(row);
        case Qt::AccessibleDescriptionRole:
            if (!isUnreadRow(row)) return {};
            return QStringLiteral("no leído");
        case Qt::FontRole: {
            if (!isUnreadRow(row)) return {};
            // Only the weight: the view's own font gives the rest.
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        case Qt::BackgroundRole:
            if (!m_unreadBackground.isValid() || !isUnreadRow(row)) return {};
            return m_unreadBackground;
        case Qt::ForegroundRole:
            if (!m_unreadText.isValid() || !isUnreadRow(row)) return {};
            return m_unreadText;
        case Qt::ToolTipRole: {
            const std::optional<std::uint32_t> tableRow = tableRowOf(row);
            if (!tableRow) return {};
            const QByteArray name = m_table->name(*tableRow);
            QByteArray tip = m_deliveryOf ? m_deliveryOf(name).tip
                             : m_markOf   ? m_markOf(name).tip
                                          : QByteArray();
            // The time of day in the cell, the whole date in its tip.
            if (column == 0) {
                const QByteArray date = folder_listing::dateOfName(name);
                tip = tip.isEmpty() ? date : date.isEmpty() ? tip : date + '\n' + tip;
            }
            // A paperclip before the subject's tip marks attachments.
            if (column == 2 && m_attachmentMark && headOf(*tableRow).attachments) {
                const QByteArray subject = headOf(*tableRow).subject;
                return m_attachmentMark(
                    win1252::decodeText(tip.isEmpty() ? subject : subject + '\n' + tip));
            }
            if (tip.isEmpty()) return {};
            return win1252::decodeText(tip);
        }
        case Qt::DecorationRole: {
            // Before the subject, the widest of the cells, so that the time
            // and the name keep their room.
            if (column != 2 || (!m_deliveryOf && !m_markOf)) return {};
            const std::optional<std::uint32_t> tableRow = tableRowOf(row);
            if (!tableRow) return {};
            const QByteArray name = m_table->name(*tableRow);
            if (m_deliveryOf) return m_deliveryOf(name).failed ? m_failedMark : QVariant();
            const QIcon icon = m_markOf(name).icon;
            return icon.isNull() ? QVariant() : QVariant(icon);
        }
        default:
            return {};
    }
}

QVariant ListingModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    // The header is not drawn; screen readers announce the columns by these.
    if (section < 0 || section >= columnCount()) return {};
    // The bound above follows columnCount(), so the fifth title is given only while a delivery
    // function is set.
    return win1252::toUnicode(folder_listing::columnTitle(section));
}
