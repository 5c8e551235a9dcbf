#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QString>
#include <QWidget>
#include <optional>

#include "platform/FormStream.h"

class TCoolForm;

// The shape held by a skin component, the value of its Mask property: the
// region (or none) and the component that holds it. The mask editor reaches
// the component's picture through RegionOwner.
class TRegionType : public QObject {
    Q_OBJECT
public:
    explicit TRegionType(TCoolForm* owner = nullptr);

    std::optional<QRegion> RegionHandle;
    QPointer<TCoolForm> RegionOwner;
};

// The skin of a borderless form: it paints its picture at 0, 0, fills the
// form, makes the form as large as the picture, drags the form by any point,
// and carries the form's shape as the stored region "Mask2", which at run
// time becomes the shape of the form's window.
class TCoolForm : public QWidget, public form_stream::FormComponent {
    Q_OBJECT
    Q_PROPERTY(TRegionType* Mask READ GetRegion WRITE SetRegion)
    Q_PROPERTY(bool Draggable READ Draggable WRITE SetDraggable)
    Q_PROPERTY(int top READ top WRITE SetTop)
    Q_PROPERTY(int left READ left WRITE SetLeft)
    Q_PROPERTY(QImage Picture READ Picture WRITE SetPicture)
public:
    explicit TCoolForm(QWidget* owner = nullptr);
    ~TCoolForm() override;

    TRegionType* GetRegion() const { return FRegion; }
    // Takes the object over (it becomes a child of this component); null is ignored.
    void SetRegion(TRegionType* region);

    bool Draggable() const { return FDragEnabled; }
    void SetDraggable(bool enabled) { FDragEnabled = enabled; }

    int top() const { return y(); }
    int left() const { return x(); }
    // Both ignore their argument: the skin always sits at 0, 0 of its form.
    virtual void SetTop(int value);
    virtual void SetLeft(int value);

    const QImage& Picture() const { return m_picture; }
    // A picture of no file (it is stored with the form as BMP bytes).
    void SetPicture(const QImage& picture);
    // A picture from a file or resource, stored with the form by its path;
    // false (and no picture change) when the file cannot be read as an image.
    bool LoadPicture(const QString& path);
    const QString& PictureSource() const { return m_pictureSource; }

    // Parents the component on a form: a top-level widget. The form loses its
    // border; the component is pinned to 0, 0. For a parent that is not a
    // form, throws std::runtime_error("Drop the CoolForm on a FORM!") after
    // the parent was set, leaving border and position alone.
    void SetParent(QWidget* parent);

    // In design mode a stored region read from the form is held only; the
    // designed form stays rectangular.
    void SetDesigning(bool designing) { m_designing = designing; }
    bool Designing() const { return m_designing; }

    // Whether windows go to a Wayland compositor, where a window has no
    // shape and no position of its own choosing.
    static bool OnCompositor();

    // The stored region "Mask2": N, then N bytes of region data.
    void ReadMask(QIODevice& stream);
    void WriteMask(QIODevice& stream) const;

    // FormComponent
    bool ReadProperty(const QByteArray& name, const form_stream::FormValue& value) override;
    void WriteProperties(std::vector<form_stream::FormProperty>& out) override;
    void DefineProperties(form_stream::TFiler& filer) override;

signals:
    // Button, modifiers, x, y in the component's coordinates.
    void OnMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void OnMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    // Declared like the others but never raised: moves serve the drag only.
    void OnMouseMove(Qt::KeyboardModifiers shift, int x, int y);

protected:
    virtual void PictureChanged(QObject* sender);
    virtual void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    virtual void MouseMove(Qt::KeyboardModifiers shift, int x, int y);
    virtual void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fillParent();

    TRegionType* FRegion;  // owned as a Qt child
    bool FInDrag = false;
    int FDragX = 0;
    int FDragY = 0;
    bool FDragEnabled = true;

    QImage m_picture;
    QString m_pictureSource;
    bool m_designing = false;
};
