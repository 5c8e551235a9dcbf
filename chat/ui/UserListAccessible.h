#pragma once

#include <QAccessibleWidget>
#include <QPersistentModelIndex>
#include <QPointer>
#include <unordered_map>

class QListWidget;

// The chat user list as a screen reader should have it: a list whose items
// are checkable, each reporting its tick as a change of its checked state.
// Qt's own list items tell neither, so a tick went unheard.
namespace user_list_accessible {

// Makes `list`'s accessible interface this one (once per program).
void install(QListWidget* list);

}  // namespace user_list_accessible

class UserItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    UserItemAccessible(QListWidget* list, int row);

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    // A check box in the list: the bridge to the desktop's accessibility
    // bus carries no "checkable" state for a list item, a check box's role
    // says it.
    QAccessible::Role role() const override { return QAccessible::CheckBox; }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    int row() const { return m_index.row(); }

private:
    QPointer<QListWidget> m_list;
    QPersistentModelIndex m_index;
};

class UserListAccessible : public QAccessibleWidget {
public:
    explicit UserListAccessible(QListWidget* list);
    ~UserListAccessible() override;

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    // The items' interfaces go with the rows they stand for.
    void forgetItems();

private:
    QListWidget* list() const;

    mutable std::unordered_map<int, QAccessible::Id> m_items;
};
