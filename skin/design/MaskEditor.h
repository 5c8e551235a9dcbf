#pragma once

#include "platform/design/PropertyEditor.h"

// The designer's editor of a skin component's Mask: its dialog button opens
// the mask generator on the component's picture and region, and the
// component takes the region that the generator hands back.
class TCoolMaskEditor : public design::TPropertyEditor {
    Q_OBJECT
public:
    using design::TPropertyEditor::TPropertyEditor;

    void Edit() override;
    design::TPropertyAttributes GetAttributes() const override;
    QByteArray getname() const override;
    // Destroys the generator window, if there is one.
    ~TCoolMaskEditor() override;
};
