#pragma once

#include <QMainWindow>
#include <memory>

#include "tools/designer/FormDocument.h"

class QListWidget;
class QTableWidget;
class QTabWidget;

// The designer's main window: the palette of the registered components, the
// components of the open form, the published properties of the selected one
// (with the dialog button of an editor that has one), and Save. The form
// itself shows in a window of its own, as designed.
class DesignerWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit DesignerWindow(design::ComponentRegistry& registry, QWidget* parent = nullptr);
    ~DesignerWindow() override;

    // Opens a definition; a failure is reported in a message box and leaves
    // the window without a form. True on success.
    bool openForm(const QString& path);
    bool saveForm();

    FormDocument& document() { return m_document; }
    QTabWidget* palette() const { return m_palette; }
    QListWidget* componentList() const { return m_componentList; }
    QTableWidget* propertyList() const { return m_propertyList; }

    // Shows the published properties of a component of the open form.
    void selectComponent(const QByteArray& name);

protected:
    // The designed form goes with the designer.
    void closeEvent(QCloseEvent* event) override;

private:
    void buildPalette();
    void refreshComponents();
    void dropComponent(const QByteArray& className);

    design::ComponentRegistry& m_registry;
    FormDocument m_document;
    QTabWidget* m_palette = nullptr;
    QListWidget* m_componentList = nullptr;
    QTableWidget* m_propertyList = nullptr;
};
