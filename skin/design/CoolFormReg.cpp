/*
 * Gives the designer's registry a factory that builds the skin component already in design mode,
 * and ties the mask dialog to that component's Mask property.
 */
#include "skin/design/CoolFormReg.h"

#include "platform/design/PropertyEditor.h"
#include "skin/design/MaskEditor.h"
#include "skin/ui/CoolForm.h"

namespace CoolForm {

void Register(design::ComponentRegistry& registry) {
    // Created by the designer, the component is in design mode: a stored
    // region is held, the designed form stays rectangular.
    registry.registerComponent({QByteArray(TCoolForm::staticMetaObject.className()), PalettePage,
                                &TCoolForm::staticMetaObject, [](QWidget* parent) -> QWidget* {
                                    auto* component = new TCoolForm();
                                    // Must come before SetParent, which checks design mode before
                                    // making a form translucent on a compositor.
                                    component->SetDesigning(true);
                                    try {
                                        if (parent) component->SetParent(parent);
                                    } catch (...) {
                                        // SetParent throws for a parent that is not a window, but
                                        // only after attaching the component; deleting it also
                                        // detaches it.
                                        delete component;
                                        throw;
                                    }
                                    return component;
                                }});
    // Keyed by the pointer type, since Edit reads the value as TRegionType*.
    registry.registerPropertyEditor(QMetaType::fromType<TRegionType*>().name(),
                                    TCoolForm::staticMetaObject.className(), "Mask",
                                    design::editorFactory<TCoolMaskEditor>());
}

}  // namespace CoolForm
