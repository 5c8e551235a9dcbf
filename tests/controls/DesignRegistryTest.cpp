/*
 * Checks how components are registered on palette pages, created by class name, and matched with
 * property editors. Registrations normally go to a registry local to the test; the test of the
 * default argument uses the global one and clears it around its work. For editors, labelled makes
 * factories that carry a mark, and editorFor runs the factory the registry picked and reads the
 * mark back, so the text names the winning registration. TLetreroHijo, a subclass with one
 * property more, shows what is inherited and what is not.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "controls/design/LetreroDigitalReg.h"
#include "controls/ui/LetreroDigital.h"
#include "platform/design/DesignRegistry.h"

using namespace Qt::StringLiterals;

namespace {

using design::ComponentRegistry;

// A descendant, to show that class-limited editors reach subclasses.
class TLetreroHijo : public TLetreroDigital {
    Q_OBJECT
    Q_PROPERTY(int Extra READ Extra WRITE SetExtra)
public:
    using TLetreroDigital::TLetreroDigital;
    int Extra() const { return m_extra; }
    void SetExtra(int extra) { m_extra = extra; }

private:
    int m_extra = 0;
};

// An editor factory that leaves a mark saying which registration made it.
design::PropertyEditorFactory labelled(const char* mark) {
    // The lambda keeps the pointer, not a copy of the text, so the mark must outlive the registry;
    // the string literals used here do.
    return [mark](QObject*, const QMetaProperty&, QWidget* parent) -> QWidget* {
        return new QLabel(QString::fromLatin1(mark), parent);
    };
}

// Returns the mark of the chosen editor, "none" when the registry finds no factory, and "?" when
// the factory's widget is not a label or was not given the parent passed in.
QString editorFor(const ComponentRegistry& registry, QObject& component, const char* property) {
    const QMetaObject* meta = component.metaObject();
    const design::PropertyEditorFactory factory =
        registry.findPropertyEditor(component, meta->property(meta->indexOfProperty(property)));
    if (!factory) return QStringLiteral("none");
    // Owns the editor the factory makes, so the label is deleted on return, after its text has
    // been copied into the result.
    QWidget parent;
    auto* label = qobject_cast<QLabel*>(factory(&component, QMetaProperty(), &parent));
    return label != nullptr && label->parent() == &parent ? label->text() : QStringLiteral("?");
}

TEST(DesignRegistry, RegisterPutsTheSignOnItsPalettePage) {
    ComponentRegistry registry;
    LetreroDigital::Register(registry);
    EXPECT_EQ(registry.pages(), QByteArrayList{"Zaravu"});
    const auto onPage = registry.componentsOn("Zaravu");
    ASSERT_EQ(onPage.size(), 1u);
    EXPECT_EQ(onPage[0]->name, QByteArray("TLetreroDigital"));
    EXPECT_EQ(onPage[0]->metaObject, &TLetreroDigital::staticMetaObject);

    QWidget form;
    // The form owns the created widget; the QPointer would turn null if that widget were deleted
    // early.
    QPointer<QWidget> created = registry.create("TLetreroDigital", &form);
    ASSERT_NE(qobject_cast<TLetreroDigital*>(created.data()), nullptr);
    EXPECT_EQ(created->parentWidget(), &form);
    EXPECT_EQ(registry.create("TNoExiste", &form), nullptr);
}

TEST(DesignRegistry, RegisterFillsTheGlobalRegistryByDefault) {
    // The global registry outlives the test, so it is cleared first to prove that Register fills
    // it, and again at the end to leave nothing for other tests.
    ComponentRegistry::global().clear();
    LetreroDigital::Register();
    EXPECT_NE(ComponentRegistry::global().find("TLetreroDigital"), nullptr);
    ComponentRegistry::global().clear();
}

TEST(DesignRegistry, PagesKeepTheirOrderAndAClassRegisteredAgainMoves) {
    ComponentRegistry registry;
    registry.registerComponent<TLetreroDigital>("Uno");
    registry.registerComponent<TLetreroHijo>("Dos");
    EXPECT_EQ(registry.pages(), (QByteArrayList{"Uno", "Dos"}));
    // Registering again moves the class instead of listing it twice. Page "Uno" loses its last
    // component and disappears, and the class goes to the end of "Dos", behind TLetreroHijo.
    registry.registerComponent<TLetreroDigital>("Dos");
    EXPECT_EQ(registry.pages(), QByteArrayList{"Dos"});
    const auto onPage = registry.componentsOn("Dos");
    ASSERT_EQ(onPage.size(), 2u);
    EXPECT_EQ(onPage[0]->name, QByteArray("TLetreroHijo"));
    EXPECT_EQ(onPage[1]->name, QByteArray("TLetreroDigital"));
}

TEST(DesignRegistry, PublishedPropertiesAreTheDesignsOwnInDeclarationOrder) {
    auto names = [](const QMetaObject& meta) {
        QByteArrayList list;
        for (const QMetaProperty& p : design::publishedProperties(meta)) list << p.name();
        return list;
    };
    const QByteArrayList sign = {"BorderStyle", "Brush",   "LED_ON",    "LED_OFF",  "FrecReloj",
                                 "Left",        "Top",     "Width",     "Height",   "PitchFuente",
                                 "FuenteRAW",   "Letrero", "AmplitudX", "AmplitudY"};
    EXPECT_EQ(names(TLetreroDigital::staticMetaObject), sign);
    // Inherited properties come first, in the base class's order, followed by the subclass's own.
    EXPECT_EQ(names(TLetreroHijo::staticMetaObject), sign + QByteArrayList{"Extra"});
    EXPECT_EQ(names(TBrush::staticMetaObject), (QByteArrayList{"Color", "Style"}));
    // QWidget's own properties are not published, which is why the lists above start with the
    // sign's properties although it is a widget too.
    EXPECT_TRUE(names(QWidget::staticMetaObject).isEmpty());
}

TEST(DesignRegistry, TheMostSpecificPropertyEditorWins) {
    ComponentRegistry registry;
    TLetreroDigital sign;
    TLetreroHijo hijo;
    EXPECT_EQ(editorFor(registry, sign, "LED_ON"), u"none"_s);

    registry.registerPropertyEditor("TColor", "", "", labelled("any colour"));
    EXPECT_EQ(editorFor(registry, sign, "LED_ON"), u"any colour"_s);
    EXPECT_EQ(editorFor(registry, sign, "FrecReloj"), u"none"_s);  // an int

    registry.registerPropertyEditor("TColor", "TLetreroDigital", "", labelled("sign colour"));
    EXPECT_EQ(editorFor(registry, sign, "LED_OFF"), u"sign colour"_s);
    EXPECT_EQ(editorFor(registry, hijo, "LED_OFF"), u"sign colour"_s);  // a descendant

    registry.registerPropertyEditor("TColor", "TLetreroHijo", "", labelled("hijo colour"));
    EXPECT_EQ(editorFor(registry, hijo, "LED_OFF"), u"hijo colour"_s);
    EXPECT_EQ(editorFor(registry, sign, "LED_OFF"), u"sign colour"_s);  // not an ancestor

    registry.registerPropertyEditor("TColor", "", "LED_ON", labelled("any LED_ON"));
    // Two entries compete here: one names the TLetreroHijo class, the other the LED_ON property.
    // The property name outranks the class, while LED_OFF still goes to the class's entry.
    EXPECT_EQ(editorFor(registry, hijo, "LED_ON"), u"any LED_ON"_s);
    EXPECT_EQ(editorFor(registry, hijo, "LED_OFF"), u"hijo colour"_s);

    registry.registerPropertyEditor("TColor", "TLetreroDigital", "LED_ON", labelled("exact"));
    EXPECT_EQ(editorFor(registry, hijo, "LED_ON"), u"exact"_s);

    // Between equals the later registration wins; a wrong type never matches.
    registry.registerPropertyEditor("TColor", "TLetreroDigital", "LED_ON", labelled("later"));
    // Registered last with the same class and property, this would win by recency if the type were
    // not checked first.
    registry.registerPropertyEditor("int", "TLetreroDigital", "LED_ON", labelled("wrong type"));
    EXPECT_EQ(editorFor(registry, sign, "LED_ON"), u"later"_s);

    registry.registerPropertyEditor("QByteArray", "TLetreroDigital", "FuenteRAW", labelled("file"));
    EXPECT_EQ(editorFor(registry, sign, "FuenteRAW"), u"file"_s);
    EXPECT_EQ(editorFor(registry, sign, "Letrero"), u"none"_s);
}

}  // namespace

#include "DesignRegistryTest.moc"
