#pragma once

#include <QByteArray>
#include <QFrame>
#include <QImage>
#include <QObject>
#include <QRegion>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QPushButton;
class TCoolForm;

// An image control: shows its bitmap at 0, 0 and tells a change hook
// whenever the bitmap changes. The hook that the control installs for itself
// repaints it; a form may install its own in its place.
class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);

    const QImage& Bitmap() const { return m_bitmap; }
    // Replaces the bitmap (a copy of the given one) and runs the change hook.
    void SetBitmap(const QImage& bitmap);
    // Reads a BMP file into the bitmap. A file that is not a readable bitmap
    // throws std::runtime_error and leaves the bitmap as it was.
    void LoadFromFile(const QString& path);
    // Direct access for painting pixels; call Changed() afterwards.
    QImage& Canvas() { return m_bitmap; }
    void Changed();

    using ChangeHook = std::function<void(QObject* sender)>;
    void SetOnChange(ChangeHook hook) { m_onChange = std::move(hook); }

signals:
    void OnMouseDown(QObject* Sender, Qt::MouseButton Button, Qt::MouseButtons Held,
                     Qt::KeyboardModifiers Shift, int X, int Y);
    // Held says which buttons are down during the move (the shift state's
    // mouse members).
    void OnMouseMove(QObject* Sender, Qt::MouseButtons Held, Qt::KeyboardModifiers Shift, int X,
                     int Y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QImage m_bitmap;
    ChangeHook m_onChange;
};

// The file open dialog: a filter and the picked file name. Execute runs the
// platform's dialog; a program without a user (tests, scripted runs) puts
// its own picker in Runner.
class TOpenDialog : public QObject {
    Q_OBJECT
public:
    explicit TOpenDialog(QWidget* parent);

    QString FileName;
    QString Filter;  // "Description|pattern"
    std::function<bool(TOpenDialog&)> Runner;

    // True when the user picked a file; FileName then holds it.
    bool Execute();
};

// The mask generator window: shows a skin bitmap, lets the user pick the
// transparent colour by clicking into it, and turns every pixel of another
// colour into the region that becomes a skin component's shape. Itself a
// borderless, skinned and shaped window that can be dragged by its skin.
class TFormMaskGenerator : public QWidget {
    Q_OBJECT
public:
    explicit TFormMaskGenerator(QWidget* owner = nullptr);
    ~TFormMaskGenerator() override;

    // The controls, in the order the form declares them.
    TOpenDialog* OpenDialog1 = nullptr;
    QFrame* Panel1 = nullptr;
    TCoolForm* CoolForm1 = nullptr;
    TImage* Image1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;

    // The region handed between the mask editor and the generator: on entry
    // the edited component's region, on exit the one it is to take.
    std::optional<QRegion> FMaskResult;

    void FormCreate(QObject* Sender);
    void SaveOriginalRegionData();
    void BitMapChange(QObject* Sender);
    void SpeedButton1Click(QObject* Sender);
    void SpeedButton2Click(QObject* Sender);
    void SpeedButton3Click(QObject* Sender);
    void Image1MouseDown(QObject* Sender, Qt::MouseButton Button, Qt::MouseButtons Held,
                         Qt::KeyboardModifiers Shift, int X, int Y);
    void Image1MouseMove(QObject* Sender, Qt::MouseButtons Held, Qt::KeyboardModifiers Shift, int X,
                         int Y);

    // Shows the window modally and returns when it has closed.
    void ShowModal();

    // The transparent colour: Panel1's colour.
    QRgb PanelColor() const;
    void SetPanelColor(QRgb color);

    // A generation without the preview (scripted runs, benchmarks): no
    // pending events handled, nothing painted into the picture, no repaint.
    // The rows and runs are the same.
    void SetPreview(bool preview) { m_preview = preview; }

    bool Generating() const { return FGenerating; }
    bool GenerationRunning() const { return m_running; }
    quint32 SkinRegionSize() const { return FSkinRegionSize; }
    const std::optional<QByteArray>& SkinRegionData() const { return FSkinRegionData; }

    // Called after each row of a generation (row index), for observers such
    // as the screenshot tool; empty by default.
    std::function<void(int)> OnRowDone;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void loadSkin();

    bool FGenerating = false;
    quint32 FSkinRegionSize = 0;
    std::optional<QByteArray> FSkinRegionData;

    bool m_running = false;  // the row loop is under way
    bool m_preview = true;
    std::function<void()> m_closeLoop;  // ends ShowModal's loop
};

// The one generator window, or null. The mask editor creates it on its first
// Edit and destroys it with itself.
extern TFormMaskGenerator* FormMaskGenerator;
