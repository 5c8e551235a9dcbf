/*
 * Keeps the palette's component classes and the property editors in plain lists in registration
 * order, and answers lookups by scanning them. Registration fills the lists; create goes through
 * find, and pages through componentsOn, so an unknown name or an empty page falls out there.
 * Pointers handed out point into the component list, so the next registration or a clear can leave
 * them dangling.
 */
#include "platform/design/DesignRegistry.h"

#include <QObject>
#include <QWidget>
#include <algorithm>

namespace design {

ComponentRegistry& ComponentRegistry::global() {
    static ComponentRegistry registry;
    return registry;
}

void ComponentRegistry::registerComponent(ComponentClass component) {
    // A page keeps the place of its first use, even when its last class later moves away; pages()
    // then leaves it out until it has a class again.
    if (!m_pages.contains(component.page)) m_pages.append(component.page);
    auto same = std::find_if(m_components.begin(), m_components.end(),
                             [&](const ComponentClass& c) { return c.name == component.name; });
    // Erasing and appending, rather than overwriting, puts a class registered again last on its
    // page.
    if (same != m_components.end()) m_components.erase(same);
    m_components.push_back(std::move(component));
}

QByteArrayList ComponentRegistry::pages() const {
    QByteArrayList used;
    for (const QByteArray& page : m_pages) {
        if (!componentsOn(page).empty()) used.append(page);
    }
    return used;
}

std::vector<const ComponentClass*> ComponentRegistry::componentsOn(const QByteArray& page) const {
    std::vector<const ComponentClass*> onPage;
    for (const ComponentClass& c : m_components) {
        if (c.page == page) onPage.push_back(&c);
    }
    return onPage;
}

const ComponentClass* ComponentRegistry::find(const QByteArray& className) const {
    const auto found = std::find_if(m_components.begin(), m_components.end(),
                                    [&](const ComponentClass& c) { return c.name == className; });
    return found != m_components.end() ? &*found : nullptr;
}

QWidget* ComponentRegistry::create(const QByteArray& className, QWidget* parent) const {
    const ComponentClass* component = find(className);
    // Null also comes back for a class registered without a factory.
    return component != nullptr && component->create ? component->create(parent) : nullptr;
}

void ComponentRegistry::registerPropertyEditor(const QByteArray& propertyType,
                                               const QByteArray& componentClass,
                                               const QByteArray& propertyName,
                                               PropertyEditorFactory editor) {
    // Entries are only added, never replaced; of two equal ones the later wins in
    // findPropertyEditor.
    m_editors.push_back({propertyType, componentClass, propertyName, std::move(editor)});
}

namespace {

// How far up the class chain a class name sits: 0 for the object's own class,
// -1 when the object is not of that class at all.
int classDistance(const QMetaObject* metaObject, const QByteArray& className) {
    for (int distance = 0; metaObject != nullptr; ++distance) {
        if (className == metaObject->className()) return distance;
        metaObject = metaObject->superClass();
    }
    return -1;
}

}  // namespace

PropertyEditorFactory ComponentRegistry::findPropertyEditor(const QObject& component,
                                                            const QMetaProperty& property) const {
    // Ranking: a named property beats any property; then the nearest class
    // beats a farther one, and any class comes last.
    const EditorEntry* best = nullptr;
    // Below the lowest real rank, 0, so an entry open to any class and any property can still be
    // chosen.
    long bestRank = -1;
    for (const EditorEntry& entry : m_editors) {
        if (entry.propertyType != property.typeName()) continue;
        if (!entry.propertyName.isEmpty() && entry.propertyName != property.name()) continue;
        long classRank = 0;
        if (!entry.componentClass.isEmpty()) {
            const int distance = classDistance(component.metaObject(), entry.componentClass);
            if (distance < 0) continue;
            // The object's own class gives 1000, its direct base 999, and any class stays at 0. A
            // property name adds 10000, so a named property for any class (10000) beats an unnamed
            // one for the very class (1000), and a named one for the direct base reaches 10999.
            classRank = 1000 - distance;
        }
        const long rank = (entry.propertyName.isEmpty() ? 0 : 10000) + classRank;
        // Equal ranks replace the earlier find, which lets a later registration override.
        if (rank >= bestRank) {
            best = &entry;
            bestRank = rank;
        }
    }
    return best != nullptr ? best->editor : PropertyEditorFactory();
}

void ComponentRegistry::clear() {
    m_components.clear();
    m_pages.clear();
    m_editors.clear();
}

std::vector<QMetaProperty> publishedProperties(const QMetaObject& metaObject) {
    // Qt's own classes end the chain; their properties are not the design's.
    const QMetaObject* first = &metaObject;
    const QMetaObject* stop = first;
    while (stop != nullptr && stop != &QWidget::staticMetaObject &&
           stop != &QObject::staticMetaObject)
        stop = stop->superClass();
    // Property indexes run from the base class down, so the count at the stopping class is the
    // index of the first property declared below it. A class derived from QLabel stops at QWidget,
    // so QLabel's own properties are listed too.
    const int from = stop != nullptr ? stop->propertyCount() : 0;
    std::vector<QMetaProperty> published;
    for (int i = from; i < first->propertyCount(); ++i) {
        const QMetaProperty property = first->property(i);
        if (property.isDesignable()) published.push_back(property);
    }
    return published;
}

}  // namespace design
