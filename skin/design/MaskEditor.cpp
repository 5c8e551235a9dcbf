#include "skin/design/MaskEditor.h"

#include <QPointer>

#include "skin/design/maskgenerator.h"
#include "skin/ui/CoolForm.h"

void TCoolMaskEditor::Edit() {
    if (FormMaskGenerator == nullptr) {
        // No owner: the generator outlives the form being edited and goes
        // with the editor.
        FormMaskGenerator = new TFormMaskGenerator(nullptr);
        FormMaskGenerator->SaveOriginalRegionData();
    }
    // Guarded: the modal loop below runs other handlers.
    QPointer<TRegionType> mask = GetPropertyValue().value<TRegionType*>();
    if (!mask) return;
    TFormMaskGenerator* generator = FormMaskGenerator;
    generator->FMaskResult = mask->RegionHandle;
    QImage picture;
    if (mask->RegionOwner) picture = mask->RegionOwner->Picture();
    generator->Image1->SetBitmap(picture);
    generator->OpenDialog1->FileName.clear();
    generator->ShowModal();
    // Whatever the way the window closed; no modification notice, and the
    // component's picture stays as it is.
    if (FormMaskGenerator != generator || !mask) return;
    mask->RegionHandle = generator->FMaskResult;
}

design::TPropertyAttributes TCoolMaskEditor::GetAttributes() const {
    return design::paDialog;
}

QByteArray TCoolMaskEditor::getname() const {
    return "Mask";
}

TCoolMaskEditor::~TCoolMaskEditor() {
    if (FormMaskGenerator != nullptr) {
        delete FormMaskGenerator;
        FormMaskGenerator = nullptr;
    }
}
