/*
 * Lets the user open a form definition, look through its components and their properties, drop new
 * components on it and save it. The document holds the form, and the lists are rebuilt from it by
 * name. Opening a form or dropping a component refreshes the component list; the change of its
 * current row then fills the property table, so neither path fills the table itself. Palette
 * buttons and property editors both come from the registry. Errors thrown while loading, saving or
 * adding are caught here and reported to the user.
 */
#include "tools/designer/DesignerWindow.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <stdexcept>

#include "platform/Win1252.h"
#include "platform/design/PropertyEditor.h"
#include "platform/ui/Application.h"

DesignerWindow::DesignerWindow(design::ComponentRegistry& registry, QWidget* parent)
    : QMainWindow(parent), m_registry(registry), m_document(registry) {
    setWindowTitle(QStringLiteral("Zaravu designer"));
    QToolBar* tools = addToolBar(QStringLiteral("File"));
    tools->setObjectName(QStringLiteral("fileTools"));
    tools->addAction(QStringLiteral("Open..."), this, [this] {
        const QString path = QFileDialog::getOpenFileName(
            this, QStringLiteral("Open form"), QString(), QStringLiteral("Forms (*.form)"));
        // A cancelled dialog gives an empty path, which leaves the current form alone.
        if (!path.isEmpty()) openForm(path);
    });
    QAction* save = tools->addAction(QStringLiteral("Save"), this, [this] { saveForm(); });
    save->setObjectName(QStringLiteral("saveAction"));
    save->setShortcut(QKeySequence::Save);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    m_palette = new QTabWidget(central);
    m_palette->setObjectName(QStringLiteral("palette"));
    m_palette->setMaximumHeight(64);
    layout->addWidget(m_palette);

    auto* split = new QSplitter(Qt::Horizontal, central);
    m_componentList = new QListWidget(split);
    m_componentList->setObjectName(QStringLiteral("components"));
    m_propertyList = new QTableWidget(0, 2, split);
    m_propertyList->setObjectName(QStringLiteral("properties"));
    m_propertyList->setHorizontalHeaderLabels(
        {QStringLiteral("Property"), QStringLiteral("Value")});
    m_propertyList->horizontalHeader()->setStretchLastSection(true);
    m_propertyList->setColumnWidth(0, 120);
    m_propertyList->verticalHeader()->hide();
    // The table's own text editing is off; values are changed through the widgets set into the
    // second column.
    m_propertyList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    split->setStretchFactor(1, 3);
    split->setSizes({140, 400});
    layout->addWidget(split, 1);
    setCentralWidget(central);
    // The text is empty when the list loses its current row, as when it is cleared. Latin-1 undoes
    // the conversion made in refreshComponents, so the name reaches the document as it was.
    connect(m_componentList, &QListWidget::currentTextChanged, this,
            [this](const QString& name) { selectComponent(name.toLatin1()); });

    // Adds its tabs to m_palette, so it must come after that widget is made.
    buildPalette();
    resize(560, 380);
}

DesignerWindow::~DesignerWindow() = default;

// The form is shown as a window of its own, so it would stay on the screen if it were not closed
// here.
void DesignerWindow::closeEvent(QCloseEvent* event) {
    if (QWidget* form = m_document.form()) form->close();
    QMainWindow::closeEvent(event);
}

void DesignerWindow::buildPalette() {
    for (const QByteArray& page : m_registry.pages()) {
        auto* row = new QWidget(m_palette);
        auto* buttons = new QHBoxLayout(row);
        buttons->setContentsMargins(2, 2, 2, 2);
        for (const design::ComponentClass* c : m_registry.componentsOn(page)) {
            auto* button = new QToolButton(row);
            button->setText(QString::fromLatin1(c->name));
            button->setObjectName(QString::fromLatin1(c->name));
            button->setToolTip(
                QStringLiteral("Drop a %1 on the form").arg(QString::fromLatin1(c->name)));
            // The button's handler runs long after this loop, so it captures its own copy of the
            // name rather than the loop's pointer.
            const QByteArray className = c->name;
            connect(button, &QToolButton::clicked, this,
                    [this, className] { dropComponent(className); });
            buttons->addWidget(button);
        }
        // Takes up the spare width, which keeps the buttons together at the left.
        buttons->addStretch(1);
        m_palette->addTab(row, QString::fromLatin1(page));
    }
}

// Returns false after a failed load, with the error already reported.
bool DesignerWindow::openForm(const QString& path) {
    try {
        m_document.load(path);
    } catch (const std::exception& error) {
        application::reportError(error.what());
        // The lists are rebuilt after a failure too, so that they show what the document holds now
        // and not the components from before the attempt.
        refreshComponents();
        return false;
    }
    // The form goes beside this window with a small gap: with a left edge at 100 and a width of
    // 560, right() is 659 and the form starts at 675.
    QWidget* form = m_document.form();
    // As designed: the stored shape is held by its component, not applied.
    form->move(geometry().right() + 16, geometry().top());
    form->show();
    refreshComponents();
    statusBar()->showMessage(path);
    return true;
}

// Writes back to the path the document holds, without asking for another. False means that there
// is no form or that the save failed; only the failure is reported.
bool DesignerWindow::saveForm() {
    if (!m_document.form()) return false;
    try {
        m_document.save(m_document.path());
    } catch (const std::exception& error) {
        application::reportError(error.what());
        return false;
    }
    statusBar()->showMessage(QStringLiteral("Saved %1").arg(m_document.path()));
    return true;
}

void DesignerWindow::refreshComponents() {
    m_componentList->clear();
    // Emptied explicitly, because with no components no row becomes current below and nothing else
    // would clear the old properties.
    m_propertyList->setRowCount(0);
    for (const FormDocument::Component& c : m_document.components()) {
        QString text = QString::fromLatin1(c.name);
        m_componentList->addItem(text);
    }
    // Making the first row current emits the list's signal, and that calls selectComponent to fill
    // the table.
    if (m_componentList->count() > 0) m_componentList->setCurrentRow(0);
}

void DesignerWindow::selectComponent(const QByteArray& name) {
    // Rows hold their editors; clearing them destroys the editors.
    m_propertyList->setRowCount(0);
    QWidget* component = m_document.component(name);
    // An unknown name leaves the table empty.
    if (!component) return;
    const std::vector<QMetaProperty> properties =
        design::publishedProperties(*component->metaObject());
    // The rows must exist before items and cell widgets can be put into them.
    m_propertyList->setRowCount(int(properties.size()));
    int row = 0;
    for (const QMetaProperty& property : properties) {
        design::PropertyEditorFactory factory = m_registry.findPropertyEditor(*component, property);
        // There are three outcomes: an editor cell, some other widget, or null when no factory is
        // found or the factory makes nothing. Only null leads to the base editor below.
        QWidget* cell = factory ? factory(component, property, m_propertyList) : nullptr;
        auto* editorCell = qobject_cast<design::TPropertyEditorCell*>(cell);
        if (!cell) {
            // No registered editor: the base editor gives the default text.
            editorCell = new design::TPropertyEditorCell(
                std::make_unique<design::TPropertyEditor>(component, property), m_propertyList);
            cell = editorCell;
        }
        // An editor may show a name of its own choosing; a widget of another kind has no editor to
        // ask, so the property's own name is used.
        const QByteArray label =
            editorCell ? editorCell->editor()->getname() : QByteArray(property.name());
        m_propertyList->setItem(row, 0, new QTableWidgetItem(win1252::toUnicode(label)));
        // The table takes ownership of the cell, so clearing the rows is enough to delete it.
        m_propertyList->setCellWidget(row, 1, cell);
        ++row;
    }
}

void DesignerWindow::dropComponent(const QByteArray& className) {
    if (!m_document.form()) {
        statusBar()->showMessage(QStringLiteral("Open a form first"));
        return;
    }
    QWidget* added = nullptr;
    try {
        added = m_document.addComponent(className);
    } catch (const std::exception& error) {
        application::reportError(error.what());
        return;
    }
    // Null is a refusal, not an error: it gets a status message, while exceptions go to the error
    // report.
    if (!added) {
        statusBar()->showMessage(QStringLiteral("%1 cannot be stored in a form definition")
                                     .arg(QString::fromLatin1(className)));
        return;
    }
    refreshComponents();
    // The refresh has just made the first row current, so the new component is looked up by its
    // object name and selected in turn, which shows its properties.
    const QList<QListWidgetItem*> items =
        m_componentList->findItems(added->objectName(), Qt::MatchExactly);
    if (!items.isEmpty()) m_componentList->setCurrentItem(items.first());
}
