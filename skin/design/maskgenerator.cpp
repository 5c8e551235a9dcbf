#include "skin/design/maskgenerator.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QFont>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <stdexcept>

#include "platform/RegionData.h"
#include "platform/ui/Application.h"
#include "platform/ui/FormLoader.h"
#include "skin/MaskScan.h"
#include "skin/ui/CoolForm.h"

TFormMaskGenerator* FormMaskGenerator = nullptr;

namespace {

// The skin's own size: the client area never gets smaller.
constexpr int kSkinSide = 150;

const QRgb kPreviewKept = qRgb(255, 255, 255);
const QRgb kPreviewCut = qRgb(0, 0, 0);

}  // namespace

// --- TImage -----------------------------------------------------------------

TImage::TImage(QWidget* parent) : QWidget(parent), m_onChange([this](QObject*) { update(); }) {}

void TImage::SetBitmap(const QImage& bitmap) {
    m_bitmap = bitmap;
    Changed();
}

void TImage::LoadFromFile(const QString& path) {
    // Only BMP, as the dialog's filter says; another format under a .bmp
    // name is as unreadable as a damaged file.
    QImageReader reader(path, "BMP");
    QImage bitmap = reader.read();
    if (bitmap.isNull()) {
        throw std::runtime_error("Bitmap image is not valid: " + path.toStdString() + " (" +
                                 reader.errorString().toStdString() + ")");
    }
    SetBitmap(bitmap);
}

void TImage::Changed() {
    if (m_onChange) m_onChange(this);
}

void TImage::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Only the asked-for part: the preview repaints one row at a time.
    const QRect area = event->rect() & m_bitmap.rect();
    if (!area.isEmpty()) painter.drawImage(area.topLeft(), m_bitmap, area);
}

void TImage::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    emit OnMouseDown(this, event->button(), event->buttons(), event->modifiers(), at.x(), at.y());
}

void TImage::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    emit OnMouseMove(this, event->buttons(), event->modifiers(), at.x(), at.y());
}

// --- TOpenDialog ------------------------------------------------------------

TOpenDialog::TOpenDialog(QWidget* parent) : QObject(parent) {}

bool TOpenDialog::Execute() {
    if (Runner) return Runner(*this);
    // "Bitmaps|*.bmp" in the platform's dialog notation: "Bitmaps (*.bmp)".
    const QStringList parts = Filter.split(QLatin1Char('|'));
    QString filter;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (!filter.isEmpty()) filter += QStringLiteral(";;");
        filter += parts[i] + QStringLiteral(" (") + parts[i + 1] + QLatin1Char(')');
    }
    const QString picked =
        QFileDialog::getOpenFileName(qobject_cast<QWidget*>(parent()), QString(), FileName, filter);
    if (picked.isEmpty()) return false;
    FileName = picked;
    return true;
}

// --- TFormMaskGenerator -----------------------------------------------------

TFormMaskGenerator::TFormMaskGenerator(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName(QStringLiteral("FormMaskGenerator"));
    setWindowTitle(QStringLiteral("FormMaskGenerator"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);

    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->Filter = QStringLiteral("Bitmaps|*.bmp");

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(104, 8, 16, 15);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setAutoFillBackground(true);
    SetPanelColor(qRgb(0, 0, 0));

    loadSkin();

    Image1 = new TImage(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(31, 30, 0, 0);
    connect(Image1, &TImage::OnMouseDown, this, &TFormMaskGenerator::Image1MouseDown);
    connect(Image1, &TImage::OnMouseMove, this, &TFormMaskGenerator::Image1MouseMove);

    Button1 = new QPushButton(QStringLiteral("Load"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(32, 8, 41, 17);
    application::connectGuarded(Button1, &QPushButton::clicked, this,
                                [this] { SpeedButton1Click(Button1); });

    BitBtn1 = new QPushButton(this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(6, 90, 23, 25);
    BitBtn1->setIcon(QIcon(QStringLiteral(":/skin/tick.png")));
    application::connectGuarded(BitBtn1, &QPushButton::clicked, this,
                                [this] { SpeedButton3Click(BitBtn1); });

    BitBtn2 = new QPushButton(this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setGeometry(6, 65, 23, 25);
    BitBtn2->setIcon(QIcon(QStringLiteral(":/skin/exclaim.png")));
    application::connectGuarded(BitBtn2, &QPushButton::clicked, this,
                                [this] { SpeedButton2Click(BitBtn2); });

    // Windowed controls lie above the graphic ones (skin and image), as the
    // platform draws them, whatever their order of declaration.
    Panel1->raise();
    Button1->raise();
    BitBtn1->raise();
    BitBtn2->raise();

    move(309, 193);
    FormCreate(this);
}

TFormMaskGenerator::~TFormMaskGenerator() {
    FSkinRegionData.reset();
    if (FormMaskGenerator == this) FormMaskGenerator = nullptr;
}

void TFormMaskGenerator::loadSkin() {
    const form_stream::FormObject definition =
        form_loader::readFormFile(QStringLiteral(":/forms/maskgenerator.form"));
    form_loader::loadForm(
        *this, definition,
        [this](const form_stream::FormObject& child) -> form_stream::FormComponent* {
            if (child.name != "CoolForm1" || child.className != "TCoolForm") return nullptr;
            CoolForm1 = new TCoolForm();
            CoolForm1->setObjectName(QStringLiteral("CoolForm1"));
            CoolForm1->SetParent(this);
            return CoolForm1;
        });
    if (!CoolForm1) throw form_stream::FormError("the generator's form has no CoolForm1");
}

void TFormMaskGenerator::FormCreate(QObject*) {
    Image1->SetOnChange([this](QObject* sender) { BitMapChange(sender); });
}

void TFormMaskGenerator::SaveOriginalRegionData() {
    FSkinRegionData.reset();
    FSkinRegionSize = 0;
    const std::optional<QRegion>& skin = CoolForm1->GetRegion()->RegionHandle;
    if (!skin) return;
    FSkinRegionData = region_data::toRgnData(*skin);
    FSkinRegionSize = quint32(FSkinRegionData->size());
}

void TFormMaskGenerator::BitMapChange(QObject*) {
    // The pixels that a generation paints change the picture; they must not
    // reshape the window.
    if (FGenerating) return;
    std::optional<QRegion> skin;
    if (FSkinRegionData) skin = region_data::fromRgnData(*FSkinRegionData);
    const QImage& bitmap = Image1->Bitmap();
    Image1->resize(bitmap.width(), bitmap.height());
    int clientWidth = Image1->x() + Image1->width();
    int clientHeight = Image1->y() + Image1->height();
    if (clientWidth <= kSkinSide) clientWidth = kSkinSide;
    if (clientHeight <= kSkinSide) clientHeight = kSkinSide;
    resize(clientWidth, clientHeight);
    if (skin) {
        // The window keeps its own copy; the saved data stays as it is.
        setMask(*skin | QRegion(Image1->geometry()));
    } else {
        // Without a skin region no union can be made: the whole rectangle shows.
        clearMask();
    }
    Image1->repaint();
}

void TFormMaskGenerator::SpeedButton1Click(QObject*) {
    // The picture being scanned stays until its generation is done.
    if (m_running) return;
    if (!OpenDialog1->Execute()) return;
    Image1->LoadFromFile(OpenDialog1->FileName);
}

void TFormMaskGenerator::SpeedButton2Click(QObject*) {
    // During a generation the window closes when the last row is done.
    if (m_running) return;
    close();
}

void TFormMaskGenerator::Image1MouseDown(QObject*, Qt::MouseButton, Qt::MouseButtons,
                                         Qt::KeyboardModifiers, int X, int Y) {
    // Outside the picture (only when it is empty) there is no colour to take.
    if (!Image1->Bitmap().valid(X, Y)) return;
    SetPanelColor(Image1->Bitmap().pixel(X, Y));
}

void TFormMaskGenerator::Image1MouseMove(QObject*, Qt::MouseButtons Held, Qt::KeyboardModifiers,
                                         int X, int Y) {
    if (!Held.testFlag(Qt::LeftButton)) return;
    // Sliding off the picture keeps the last colour taken inside it.
    if (!Image1->Bitmap().valid(X, Y)) return;
    SetPanelColor(Image1->Bitmap().pixel(X, Y));
}

void TFormMaskGenerator::SpeedButton3Click(QObject*) {
    if (m_running) return;
    FGenerating = true;
    FMaskResult.reset();
    const QRgb transparent = PanelColor();
    if (!OpenDialog1->FileName.isEmpty()) Image1->LoadFromFile(OpenDialog1->FileName);

    m_running = true;
    Button1->setEnabled(false);
    BitBtn1->setEnabled(false);
    BitBtn2->setEnabled(false);
    QPointer<TFormMaskGenerator> self(this);

    // One known format, converted once: every pixel is then a QRgb that the
    // scan reads and the preview overwrites in place. RGB32, what a 24-bit
    // BMP loads as, already is one.
    QImage& canvas = Image1->Canvas();
    if (canvas.format() != QImage::Format_RGB32 && canvas.format() != QImage::Format_ARGB32)
        canvas = canvas.convertToFormat(QImage::Format_ARGB32);
    // The scan reads its own copy, so the rows are those of the picture as it
    // was loaded, whatever happens to the control between rows.
    const QImage scan = canvas;
    const int width = scan.width();
    mask_scan::MaskBuilder builder;
    for (int y = 0; y < scan.height(); ++y) {
        if (m_preview) {
            QCoreApplication::processEvents();
            if (!self) return;
        }
        // No event is handled between here and the strip's repaint, so the
        // window cannot update while the row is scanned and painted.
        const QList<QRect> runs = mask_scan::rowRuns(scan, y, transparent);
        builder.addRow(y, runs);
        if (m_preview) {
            QImage& preview = Image1->Canvas();
            if (preview.size() == scan.size() && preview.format() == scan.format()) {
                auto* line = reinterpret_cast<QRgb*>(preview.scanLine(y));
                int x = 0;
                for (const QRect& run : runs) {
                    for (; x < run.left(); ++x) line[x] = kPreviewCut;
                    for (; x <= run.right(); ++x) line[x] = kPreviewKept;
                }
                for (; x < width; ++x) line[x] = kPreviewCut;
                Image1->Changed();
                Image1->repaint(0, y, width, 1);
            }
        }
        if (OnRowDone) OnRowDone(y);
    }
    const QRegion region = builder.region();
    if (!region.isEmpty()) FMaskResult = region;

    m_running = false;
    Button1->setEnabled(true);
    BitBtn1->setEnabled(true);
    BitBtn2->setEnabled(true);
    FGenerating = false;
    close();
}

QRgb TFormMaskGenerator::PanelColor() const {
    return Panel1->palette().color(QPalette::Window).rgb();
}

void TFormMaskGenerator::SetPanelColor(QRgb color) {
    QPalette palette = Panel1->palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(color));
    Panel1->setPalette(palette);
}

void TFormMaskGenerator::ShowModal() {
    QEventLoop loop;
    QPointer<TFormMaskGenerator> self(this);
    setWindowModality(Qt::ApplicationModal);
    m_closeLoop = [&loop] { loop.quit(); };
    show();
    raise();
    activateWindow();
    loop.exec();
    if (!self) return;
    m_closeLoop = nullptr;
    setWindowModality(Qt::NonModal);
}

void TFormMaskGenerator::closeEvent(QCloseEvent* event) {
    // A close asked for between rows waits for the generation, which closes
    // the window itself when its last row is done.
    if (m_running) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    if (m_closeLoop) m_closeLoop();
}
