#include "skin/ui/CoolForm.h"

#include <QBuffer>
#include <QEvent>
#include <QGuiApplication>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWindow>
#include <QtEndian>
#include <stdexcept>

#include "platform/RegionData.h"
#include "platform/Win1252.h"

using form_stream::FormError;
using form_stream::FormProperty;
using form_stream::FormValue;

TRegionType::TRegionType(TCoolForm* owner) : QObject(owner), RegionOwner(owner) {}

TCoolForm::TCoolForm(QWidget* owner) : QWidget(owner), FRegion(new TRegionType(this)) {
    // Align = alClient: the skin fills its form, which the event filter keeps up.
    if (owner) setGeometry(owner->rect());
    FDragEnabled = true;
}

TCoolForm::~TCoolForm() = default;

void TCoolForm::SetRegion(TRegionType* region) {
    if (!region || region == FRegion) return;
    TRegionType* previous = FRegion;
    FRegion = region;
    FRegion->setParent(this);
    FRegion->RegionOwner = this;
    delete previous;
}

void TCoolForm::SetTop(int) {
    move(x(), 0);
}

void TCoolForm::SetLeft(int) {
    move(0, y());
}

void TCoolForm::SetPicture(const QImage& picture) {
    m_picture = picture;
    m_pictureSource.clear();
    PictureChanged(this);
}

bool TCoolForm::LoadPicture(const QString& path) {
    QImageReader reader(path);
    QImage picture = reader.read();
    if (picture.isNull()) return false;
    m_picture = std::move(picture);
    m_pictureSource = path;
    PictureChanged(this);
    return true;
}

bool TCoolForm::OnCompositor() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void TCoolForm::PictureChanged(QObject*) {
    if (QWidget* form = parentWidget()) {
        resize(m_picture.size());
        form->resize(m_picture.size());
        // alClient: whatever size the form took, the skin fills it.
        fillParent();
    }
    // A new picture discards the held shape; the window keeps the one it has.
    FRegion->RegionHandle.reset();
    update();
}

void TCoolForm::SetParent(QWidget* parent) {
    if (QWidget* previous = parentWidget()) previous->removeEventFilter(this);
    QWidget::setParent(parent);
    if (parent) {
        show();
        if (!parent->isWindow()) throw std::runtime_error("Drop the CoolForm on a FORM!");
        // bsNone. Changing window flags hides a shown window; show it again.
        const bool wasVisible = parent->isVisible();
        // A compositor has no window shapes: the form is translucent and
        // only the region is painted (the mask limits input there).
        if (OnCompositor() && !m_designing) parent->setAttribute(Qt::WA_TranslucentBackground);
        parent->setWindowFlag(Qt::FramelessWindowHint, true);
        if (wasVisible) parent->show();
        parent->installEventFilter(this);
        fillParent();
    }
    SetTop(0);
    SetLeft(0);
}

void TCoolForm::fillParent() {
    if (QWidget* form = parentWidget()) resize(form->size());
}

bool TCoolForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) fillParent();
    // A compositor's window takes its input region with its surface, which
    // is made as it shows: the held shape is given again once it is there.
    if (watched == parentWidget() && event->type() == QEvent::Show && OnCompositor() &&
        !m_designing && FRegion->RegionHandle) {
        QTimer::singleShot(0, this, [this] {
            QWidget* form = parentWidget();
            if (form == nullptr || form->windowHandle() == nullptr || !FRegion->RegionHandle)
                return;
            form->windowHandle()->setMask(QRegion());
            form->windowHandle()->setMask(*FRegion->RegionHandle);
        });
    }
    return QWidget::eventFilter(watched, event);
}

void TCoolForm::ReadMask(QIODevice& stream) {
    FRegion->RegionHandle.reset();
    char count[4];
    // Short data (fewer bytes than announced) is refused like bad data: no
    // region, and the form stays rectangular.
    if (stream.read(count, 4) != 4) return;
    const quint32 n = qFromLittleEndian<quint32>(count);
    if (n == 0) return;
    if (!stream.isSequential() && qint64(n) > stream.bytesAvailable()) return;
    const QByteArray data = stream.read(n);
    if (quint32(data.size()) != n) return;
    FRegion->RegionHandle = region_data::fromRgnData(data);
    if (m_designing || !FRegion->RegionHandle) return;
    // The window takes its own copy; QWidget::setMask is the window shape on
    // X11 and the input region on a compositor.
    if (QWidget* form = parentWidget()) {
        form->setMask(*FRegion->RegionHandle);
        if (form->testAttribute(Qt::WA_TranslucentBackground)) update();
    }
}

void TCoolForm::WriteMask(QIODevice& stream) const {
    stream.write(region_data::toStored(FRegion->RegionHandle));
}

bool TCoolForm::ReadProperty(const QByteArray& name, const FormValue& value) {
    if (name == "left") {
        SetLeft(int(value.toInteger()));
    } else if (name == "top") {
        SetTop(int(value.toInteger()));
    } else if (name == "Draggable") {
        SetDraggable(value.toBoolean());
    } else if (name == "Picture.Source") {
        const QString path = win1252::toUnicode(value.toString());
        if (!LoadPicture(path)) throw FormError("cannot read the picture " + path.toStdString());
    } else if (name == "Picture.Data") {
        if (value.kind != FormValue::Kind::Binary) throw FormError("binary data was expected");
        const QImage picture = QImage::fromData(value.bytes, "BMP");
        if (picture.isNull()) throw FormError("cannot read the picture data");
        SetPicture(picture);
    } else {
        return false;
    }
    return true;
}

void TCoolForm::WriteProperties(std::vector<FormProperty>& out) {
    out.push_back({"left", FormValue::ofInteger(left())});
    out.push_back({"top", FormValue::ofInteger(top())});
    if (!m_pictureSource.isEmpty()) {
        out.push_back(
            {"Picture.Source", FormValue::ofString(win1252::fromUnicode(m_pictureSource))});
    } else if (!m_picture.isNull()) {
        QBuffer bmp;
        bmp.open(QIODevice::WriteOnly);
        m_picture.save(&bmp, "BMP");
        out.push_back({"Picture.Data", FormValue::ofBinary(bmp.data())});
    }
    out.push_back({"Draggable", FormValue::ofBoolean(FDragEnabled)});
}

void TCoolForm::DefineProperties(form_stream::TFiler& filer) {
    // Always stored, so every saved form carries "Mask2" (N = 0 without a region).
    filer.DefineBinaryProperty(
        "Mask2", [this](QIODevice& stream) { ReadMask(stream); },
        [this](QIODevice& stream) { WriteMask(stream); }, true);
}

void TCoolForm::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int px, int py) {
    emit OnMouseDown(button, shift, px, py);
    // A compositor lets no client place its window: it moves the window
    // itself from this press on.
    QWidget* form = parentWidget();
    if (FDragEnabled && button == Qt::LeftButton && OnCompositor() && form != nullptr &&
        form->windowHandle() != nullptr && form->windowHandle()->startSystemMove())
        return;
    if (FDragEnabled) FInDrag = true;
    FDragX = px;
    FDragY = py;
}

void TCoolForm::MouseMove(Qt::KeyboardModifiers, int px, int py) {
    if (!FInDrag) return;
    QWidget* form = parentWidget();
    if (!form) return;
    form->move(form->x() + px - FDragX, form->y());
    form->move(form->x(), form->y() + py - FDragY);
}

void TCoolForm::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int px, int py) {
    FInDrag = false;
    emit OnMouseUp(button, shift, px, py);
}

void TCoolForm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // On a translucent form whatever is not painted shows the desktop.
    const QWidget* form = parentWidget();
    if (form != nullptr && form->testAttribute(Qt::WA_TranslucentBackground) &&
        FRegion->RegionHandle && !m_designing)
        painter.setClipRegion(*FRegion->RegionHandle);
    painter.drawImage(0, 0, m_picture);
}

void TCoolForm::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    MouseDown(event->button(), event->modifiers(), at.x(), at.y());
    event->accept();
}

void TCoolForm::mouseMoveEvent(QMouseEvent* event) {
    // Relative to where the component is now: an X server reports positions
    // against the window's place when the event was made, which lags behind
    // the moves already asked for.
    const QPoint at = mapFromGlobal(event->globalPosition().toPoint());
    MouseMove(event->modifiers(), at.x(), at.y());
    event->accept();
}

void TCoolForm::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint at = mapFromGlobal(event->globalPosition().toPoint());
    MouseUp(event->button(), event->modifiers(), at.x(), at.y());
    event->accept();
}
