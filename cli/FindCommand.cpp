#include "cli/FindCommand.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "cli/TerminalText.h"
#include "mail/AddressBook.h"
#include "mail/FindIndex.h"
#include "mail/FolderListing.h"
#include "mail/SpillFile.h"

namespace find_command {
namespace {

// What each run's reader holds while the runs are merged.
constexpr std::size_t kReadStep = std::size_t{64} << 10;

// One match as --find prints it.
QByteArray row(const QByteArray& name, const folder_listing::Head& head,
               const find_index::NameOfAddress& nameOf) {
    // Peers wrote the subject and may have named the file: what reaches the
    // terminal is shown, never obeyed, and one match stays one line.
    return terminal_text::row({folder_listing::dateOfName(name),
                               nameOf(head.address).left(folder_listing::kCellCut), head.subject,
                               name});
}

// Names in ascending byte order, however many: a few megabytes of them in
// memory, the rest in sorted runs of a spill file, each name ending in a
// NUL (which no file name holds).
class SortedNames {
public:
    explicit SortedNames(std::size_t runBytes) : m_runBytes(runBytes) {}

    void add(std::string_view name) {
        m_starts.push_back(m_names.size());
        m_names.insert(m_names.end(), name.begin(), name.end());
        m_names.push_back('\0');
        if (m_names.size() >= m_runBytes) spill();
    }

    // Each name in order, once.
    void forEach(const std::function<void(std::string_view)>& take) {
        if (m_runs.empty()) {
            sortHeld();
            for (const std::size_t start : m_starts) take(m_names.data() + start);
            return;
        }
        spill();
        m_spill.finish();
        std::vector<Reader> readers;
        for (const Run& run : m_runs) readers.emplace_back(m_spill, run);
        for (;;) {
            Reader* least = nullptr;
            for (Reader& reader : readers)
                if (!reader.done() && (least == nullptr || reader.name() < least->name()))
                    least = &reader;
            if (least == nullptr) return;
            take(least->name());
            least->advance();
        }
    }

private:
    struct Run {
        qint64 start;
        qint64 size;
    };

    // A run read back in steps.
    class Reader {
    public:
        Reader(const SpillFile& file, const Run& run)
            : m_file(&file), m_next(run.start), m_end(run.start + run.size) {
            advance();
        }
        bool done() const { return m_done; }
        std::string_view name() const { return m_name; }
        void advance() {
            // An empty buffer has no data() to search (memchr takes no null).
            const char* at = m_buffer.data() + m_at;
            const void* nul =
                m_buffer.size() > m_at ? std::memchr(at, '\0', m_buffer.size() - m_at) : nullptr;
            if (nul == nullptr) {
                // The rest of this step and the next one.
                m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<long>(m_at));
                m_at = 0;
                const std::size_t kept = m_buffer.size();
                const auto want = static_cast<std::size_t>(
                    std::min<qint64>(static_cast<qint64>(kReadStep), m_end - m_next));
                m_buffer.resize(kept + want);
                const qint64 got =
                    want == 0 ? 0 : m_file->read(m_next, m_buffer.data() + kept, want);
                m_buffer.resize(kept + static_cast<std::size_t>(std::max<qint64>(got, 0)));
                m_next += std::max<qint64>(got, 0);
                at = m_buffer.data();
                nul = m_buffer.empty() ? nullptr : std::memchr(at, '\0', m_buffer.size());
                if (nul == nullptr) {
                    m_done = true;
                    return;
                }
            }
            m_name =
                std::string_view(at, static_cast<std::size_t>(static_cast<const char*>(nul) - at));
            m_at += m_name.size() + 1;
        }

    private:
        const SpillFile* m_file;
        qint64 m_next;
        qint64 m_end;
        std::vector<char> m_buffer;
        std::size_t m_at = 0;
        std::string_view m_name;
        bool m_done = false;
    };

    void sortHeld() {
        std::sort(m_starts.begin(), m_starts.end(), [this](std::size_t a, std::size_t b) {
            return std::string_view(m_names.data() + a) < std::string_view(m_names.data() + b);
        });
    }

    void spill() {
        if (m_starts.empty()) return;
        sortHeld();
        const qint64 start = m_spill.size();
        for (const std::size_t at : m_starts) {
            const std::string_view name(m_names.data() + at);
            m_spill.append(name.data(), name.size() + 1);
        }
        m_runs.push_back({start, m_spill.size() - start});
        m_names.clear();
        m_starts.clear();
    }

    std::size_t m_runBytes;
    std::vector<char> m_names;
    std::vector<std::size_t> m_starts;
    SpillFile m_spill;
    std::vector<Run> m_runs;
};

}  // namespace

qsizetype forEachMatch(const QByteArray& folder, const QByteArray& text,
                       const std::function<void(const QByteArray& line)>& take,
                       std::size_t runBytes) {
    const std::vector<address_book::Entry> book =
        address_book::LoadUsers(QStringLiteral("users.cfg"));
    const auto nameOf = [&book](const QByteArray& address) {
        return address_book::nameOf(book, address);
    };
    // Each file read once, in the directory's order, as the index would
    // read it; only the names of the matches are kept.
    const bool all = find_index::findsAll(text);
    const QByteArray needle = find_index::needleOf(text);
    SortedNames found(runBytes);
    QByteArray bytes;
    QByteArray searched;
    folder_listing::forEachName(folder, [&](std::string_view name) {
        if (!all) {
            const QByteArray path =
                folder + QByteArray(name.data(), static_cast<qsizetype>(name.size()));
            if (!find_index::searchedText(path, nameOf, bytes, searched) ||
                !find_index::holds(searched.constData(), static_cast<std::size_t>(searched.size()),
                                   needle))
                return;
        }
        found.add(name);
    });
    qsizetype lines = 0;
    found.forEach([&](std::string_view view) {
        const QByteArray name(view.data(), static_cast<qsizetype>(view.size()));
        take(row(name, folder_listing::readHead(folder + name), nameOf));
        ++lines;
    });
    return lines;
}

QByteArrayList matches(const QByteArray& folder, const QByteArray& text) {
    QByteArrayList lines;
    forEachMatch(folder, text, [&lines](const QByteArray& line) { lines.append(line); });
    return lines;
}

}  // namespace find_command
