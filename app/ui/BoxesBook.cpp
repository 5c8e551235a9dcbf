// The main window's address book read again while the program runs: the
// recipient list and the chat user list follow the session's book as its
// files are edited, replaced, deleted and restored.
#include <QComboBox>
#include <QListWidget>
#include <algorithm>

#include "app/ui/Boxes.h"
#include "app/ui/ListingFind.h"
#include "app/ui/ListingView.h"

void TBoxes::FillUserList(const std::vector<QByteArray>& ticked) {
    if (!m_userList) return;
    m_userList->UserList->clear();
    for (int i = 0; i < para->count(); ++i) {
        auto* item = new QListWidgetItem(para->itemText(i), m_userList->UserList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        const QByteArray address = m_session->userAddress(i);
        const bool wasTicked = std::find(ticked.begin(), ticked.end(), address) != ticked.end();
        item->setCheckState(wasTicked ? Qt::Checked : Qt::Unchecked);
    }
}

void TBoxes::ReloadUsers() {
    // The session reads the files; bookChanged brings the lists.
    m_session->ReloadUsers();
}

void TBoxes::BookChanged(const std::vector<address_book::Entry>& previous) {
    const auto userCount = static_cast<int>(previous.size());
    const auto userAddress = [&previous](std::size_t i) -> const QByteArray& {
        return previous[i].address;
    };
    // What the user chose, by address, so that it survives a new order.
    int selected = para->currentIndex();
    if (selected >= 0 && para->currentText() != para->itemText(selected)) selected = -1;
    const QByteArray chosen = selected >= 0 && selected < userCount
                                  ? userAddress(static_cast<std::size_t>(selected))
                                  : QByteArray();
    const QString typed = para->currentText();
    std::vector<QByteArray> ticked;
    for (int i = 0; m_userList && i < m_userList->UserList->count() && i < userCount; ++i)
        if (m_userList->UserList->item(i)->checkState() == Qt::Checked)
            ticked.push_back(userAddress(static_cast<std::size_t>(i)));

    para->clear();
    FillUsers(m_session->AddressBook());
    para->setCurrentIndex(-1);
    const std::vector<address_book::Entry>& now = m_session->AddressBook();
    const auto stays = std::find_if(
        now.begin(), now.end(), [&chosen](const auto& entry) { return entry.address == chosen; });
    if (!chosen.isEmpty() && stays != now.end())
        para->setCurrentIndex(static_cast<int>(stays - now.begin()));
    else
        para->setEditText(typed);  // gone: the text stays, and "&Enviar" says it is nobody
    FillUserList(ticked);
    // The listing shows and finds peers by their names.
    AllBox->listing()->peerNamesChanged();
    m_find->peerNamesChanged();
}
