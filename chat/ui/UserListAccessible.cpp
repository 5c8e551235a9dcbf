#include "chat/ui/UserListAccessible.h"

#include <QAccessible>
#include <QListWidget>
#include <QWidget>
#include <QWindow>
#include <mutex>

namespace {

QAccessibleInterface* userListFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("QListWidget") || object == nullptr) return nullptr;
    if (!object->property("zaravuUserList").toBool()) return nullptr;
    return new UserListAccessible(static_cast<QListWidget*>(object));
}

UserListAccessible* listInterfaceOf(QListWidget* list) {
    return dynamic_cast<UserListAccessible*>(QAccessible::queryAccessibleInterface(list));
}

}  // namespace

namespace user_list_accessible {

void install(QListWidget* list) {
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(userListFactory); });
    list->setProperty("zaravuUserList", true);
    // A tick is a change of the item's checked state; the current item is
    // where the keys are.
    QObject::connect(list, &QListWidget::itemChanged, list, [list](QListWidgetItem* item) {
        if (!QAccessible::isActive()) return;
        UserListAccessible* iface = listInterfaceOf(list);
        QAccessibleInterface* cell = iface != nullptr ? iface->child(list->row(item)) : nullptr;
        if (cell == nullptr) return;
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent event(cell, changed);
        QAccessible::updateAccessibility(&event);
    });
    QObject::connect(list, &QListWidget::currentRowChanged, list, [list](int row) {
        if (!QAccessible::isActive() || !list->hasFocus()) return;
        UserListAccessible* iface = listInterfaceOf(list);
        if (QAccessibleInterface* cell = iface != nullptr ? iface->child(row) : nullptr) {
            QAccessibleEvent event(cell, QAccessible::Focus);
            QAccessible::updateAccessibility(&event);
        }
    });
    const auto forget = [list] {
        if (UserListAccessible* iface = listInterfaceOf(list)) iface->forgetItems();
    };
    QAbstractItemModel* model = list->model();
    QObject::connect(model, &QAbstractItemModel::modelReset, list, forget);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, list, forget);
    QObject::connect(model, &QAbstractItemModel::rowsInserted, list, forget);
    QObject::connect(model, &QAbstractItemModel::rowsMoved, list, forget);
}

}  // namespace user_list_accessible

UserItemAccessible::UserItemAccessible(QListWidget* list, int row)
    : m_list(list), m_index(list->model()->index(row, 0)) {}

bool UserItemAccessible::isValid() const {
    return !m_list.isNull() && m_index.isValid();
}

QWindow* UserItemAccessible::window() const {
    return m_list ? m_list->window()->windowHandle() : nullptr;
}

QAccessibleInterface* UserItemAccessible::parent() const {
    return m_list ? QAccessible::queryAccessibleInterface(m_list.data()) : nullptr;
}

QString UserItemAccessible::text(QAccessible::Text t) const {
    if (!isValid()) return {};
    switch (t) {
        case QAccessible::Name:
            return m_index.data(Qt::DisplayRole).toString();
        case QAccessible::Description:
            return m_index.data(Qt::AccessibleDescriptionRole).toString();
        default:
            return {};
    }
}

QRect UserItemAccessible::rect() const {
    if (!isValid()) return {};
    const QRect inView = m_list->visualRect(m_index);
    return QRect(m_list->viewport()->mapToGlobal(inView.topLeft()), inView.size());
}

QAccessible::State UserItemAccessible::state() const {
    QAccessible::State state;
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    state.checkable = true;
    state.checked = m_index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    state.selectable = true;
    state.focusable = true;
    state.selected = m_list->selectionModel()->isSelected(m_index);
    state.focused = m_list->hasFocus() && m_list->currentIndex() == m_index;
    state.active = state.focused;
    if (!m_list->isVisible() || !m_list->viewport()->rect().intersects(m_list->visualRect(m_index)))
        state.invisible = true;
    return state;
}

void* UserItemAccessible::interface_cast(QAccessible::InterfaceType type) {
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                : nullptr;
}

QStringList UserItemAccessible::actionNames() const {
    return {toggleAction()};
}

void UserItemAccessible::doAction(const QString& actionName) {
    if (actionName != toggleAction() || !isValid()) return;
    QListWidgetItem* item = m_list->item(m_index.row());
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

UserListAccessible::UserListAccessible(QListWidget* list)
    : QAccessibleWidget(list, QAccessible::List) {}

UserListAccessible::~UserListAccessible() {
    forgetItems();
}

QListWidget* UserListAccessible::list() const {
    return static_cast<QListWidget*>(widget());
}

void UserListAccessible::forgetItems() {
    for (const auto& [row, id] : m_items) QAccessible::deleteAccessibleInterface(id);
    m_items.clear();
}

int UserListAccessible::childCount() const {
    return list()->count();
}

QAccessibleInterface* UserListAccessible::child(int index) const {
    if (index < 0 || index >= list()->count()) return nullptr;
    const auto known = m_items.find(index);
    if (known != m_items.end()) return QAccessible::accessibleInterface(known->second);
    auto* item = new UserItemAccessible(list(), index);
    m_items.emplace(index, QAccessible::registerAccessibleInterface(item));
    return item;
}

int UserListAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* item = dynamic_cast<const UserItemAccessible*>(child);
    return item != nullptr && item->isValid() ? item->row() : -1;
}

QAccessibleInterface* UserListAccessible::childAt(int x, int y) const {
    const QPoint inViewport = list()->viewport()->mapFromGlobal(QPoint(x, y));
    const QModelIndex index = list()->indexAt(inViewport);
    return index.isValid() ? child(index.row()) : nullptr;
}

QAccessibleInterface* UserListAccessible::focusChild() const {
    return list()->hasFocus() ? child(list()->currentRow()) : nullptr;
}
