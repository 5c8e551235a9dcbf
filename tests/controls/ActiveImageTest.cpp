// Mouse input goes through the window system path, so Qt's own dispatch
// (implicit grab, enter and leave, double-click detection) is what is tested.
#define QTEST_QPA_MOUSE_HANDLING

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <memory>

#include "controls/ui/actimg.h"
#include "tests/support/TestSupport.h"

using namespace Qt::StringLiterals;

namespace {

// qRgb fills the alpha byte with 255, while shownAt strips it, so a colour is masked with 0xFFFFFF
// before it is compared with a grabbed pixel.
const QRgb kKey = qRgb(90, 255, 132);
const QRgb kUnder = qRgb(200, 30, 30);

// A glyph of one colour with a frame of the transparent colour, which the
// bottom-left pixel carries.
QImage glyph(QSize size, QRgb colour) {
    // RGB32 carries no alpha, so any transparency seen later has to come from the control's own
    // treatment of the key colour.
    QImage image(size, QImage::Format_RGB32);
    image.fill(kKey);
    // The loops skip the first and last row and column, which leaves a frame one pixel wide: an 8
    // by 6 glyph has 6 by 4 inner pixels. A side shorter than 3 leaves no inner pixel at all.
    for (int y = 1; y < size.height() - 1; ++y) {
        for (int x = 1; x < size.width() - 1; ++x) image.setPixel(x, y, colour);
    }
    return image;
}

// A window painted in one colour carrying one button: what a grab of it
// shows is the button over its background.
class ButtonWindow : public QWidget {
public:
    // The button is a child of the window, which deletes it, so the raw pointer must not be used
    // once the window is gone. Its offset from the corner leaves room around it for the pointer to
    // rest off the button.
    ButtonWindow() {
        resize(200, 150);
        button = new TActiveImage(this);
        button->move(20, 30);
    }
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(kUnder)); }

    // Takes a point in the button's coordinates and reads it from a grab of the whole window, so
    // the background is in the picture too. With the button at (20, 30), the point (20, 15) is
    // read at (40, 45). grab also renders a window that was never shown, which the tests without a
    // fixture rely on.
    QRgb shownAt(QPoint inButton) {
        return grab().toImage().pixel(button->mapTo(this, inButton)) & 0xFFFFFF;
    }

    TActiveImage* button;
};

// The three glyphs in distinct colours, so that the picture tells the state.
const QRgb kNormal = qRgb(10, 20, 200);
const QRgb kOver = qRgb(250, 250, 10);
const QRgb kPress = qRgb(10, 160, 10);

// Gives each test a fresh, exposed window whose button has all three glyphs and is at rest. A test
// can therefore move the pointer straight onto the button and expect an enter.
class ActiveImageStates : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<ButtonWindow>();
        b = window->button;
        b->SetGlyphNormal(glyph({40, 30}, kNormal));
        b->SetGlyphOver(glyph({40, 30}, kOver));
        b->SetGlyphPress(glyph({40, 30}, kPress));
        // This has to follow SetGlyphNormal, because the size is taken from the normal glyph at
        // the moment of this call. It makes the button 40 by 30, which the probe points below
        // assume.
        b->SetAutoSize(true);
        window->show();
        // Mouse input passes through the window system path, so the window must be exposed first.
        // A failure here is fatal and gtest then skips the test body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Start with the pointer on the window, off the button.
        QTest::mouseMove(window.get(), {5, 5});
        // Delivers what the move has queued, so that no late enter or leave falls into the test
        // body.
        QApplication::processEvents();
    }

    // Reads the centre of the 40 by 30 button, well inside the glyph's frame, so the colour tells
    // which glyph is drawn.
    QRgb shown() { return window->shownAt({20, 15}); }
    QPoint inside() const { return {20, 15}; }
    // For the 40 by 30 button this is (70, 60), or (90, 90) in the window: off the button but
    // still within the 200 by 150 window.
    QPoint outside() const { return {b->width() + 30, b->height() + 30}; }

    std::unique_ptr<ButtonWindow> window;
    // Borrowed from the window, which owns the button; valid as long as the window lives.
    TActiveImage* b = nullptr;
};

}  // namespace

TEST(ActiveImage, NewControlIsFiftySquareAndDrawsNothing) {
    ButtonWindow window;
    EXPECT_EQ(window.button->size(), QSize(50, 50));
    EXPECT_EQ(window.button->state(), TActiveImage::Normal);
    EXPECT_FALSE(window.button->AutoSize());
    EXPECT_TRUE(window.button->Glyph_Normal().isNull());
    EXPECT_TRUE(window.button->Glyph_Over().isNull());
    EXPECT_TRUE(window.button->Glyph_Press().isNull());
    EXPECT_FALSE(window.button->autoFillBackground());
    // Whatever lies beneath shows through everywhere.
    for (QPoint at : {QPoint(0, 0), QPoint(25, 25), QPoint(49, 49)})
        EXPECT_EQ(window.shownAt(at), kUnder & 0xFFFFFF);
}

TEST(ActiveImage, GlyphWriteCopiesThePicture) {
    TActiveImage button;
    QImage mine = glyph({10, 10}, kNormal);
    button.SetGlyphNormal(mine);
    // Blackening the caller's image after the write would show at (5, 5) if the button were still
    // tied to it.
    mine.fill(Qt::black);
    EXPECT_EQ(button.Glyph_Normal().pixel(5, 5), kNormal);
    EXPECT_EQ(button.size(), QSize(50, 50)) << "a glyph write resizes nothing";
}

TEST(ActiveImage, AutoSizeFollowsTheNormalGlyphOnlyWhenSet) {
    TActiveImage button;
    button.SetAutoSize(true);
    EXPECT_EQ(button.size(), QSize(50, 50)) << "no normal glyph: size unchanged";

    button.SetGlyphNormal(glyph({70, 53}, kNormal));
    EXPECT_EQ(button.size(), QSize(50, 50)) << "a later glyph does not resize";
    // The value is already true, yet the call must still act: the setter applies the current
    // glyph's size each time it is given true. A shortcut for an unchanged value would leave the
    // button at 50 by 50.
    button.SetAutoSize(true);
    EXPECT_EQ(button.size(), QSize(70, 53));

    // The new glyph differs in size from the button, so a resize by either call would be visible.
    button.SetGlyphNormal(glyph({35, 35}, kNormal));
    button.SetAutoSize(false);
    EXPECT_EQ(button.size(), QSize(70, 53)) << "false changes nothing else";
}

TEST(ActiveImage, PropertiesAreReachableByName) {
    // The form loader sets them by name, in the order they are declared.
    TActiveImage button;
    // Starts at a size that is neither the default nor the glyph's, so 35 by 35 can come only from
    // setting AutoSize.
    button.resize(10, 10);
    // setProperty returns false for a name the class does not declare, so these assertions also
    // prove that the properties exist.
    ASSERT_TRUE(button.setProperty("Hint", QStringLiteral("Mensaje nuevo")));
    ASSERT_TRUE(button.setProperty("Glyph_Normal", glyph({35, 35}, kNormal)));
    ASSERT_TRUE(button.setProperty("AutoSize", true));
    EXPECT_EQ(button.Hint(), QStringLiteral("Mensaje nuevo"));
    EXPECT_TRUE(button.toolTip().isEmpty()) << "the hint is kept, not displayed";
    EXPECT_EQ(button.size(), QSize(35, 35));

    // Declaration order matters because AutoSize reads a glyph that must already be stored. Loaded
    // the other way round, the button would keep its old size.
    const QMetaObject* meta = button.metaObject();
    const int normal = meta->indexOfProperty("Glyph_Normal");
    EXPECT_LT(meta->indexOfProperty("Hint"), normal);
    EXPECT_LT(normal, meta->indexOfProperty("Glyph_Over"));
    EXPECT_LT(meta->indexOfProperty("Glyph_Over"), meta->indexOfProperty("Glyph_Press"));
    EXPECT_LT(meta->indexOfProperty("Glyph_Press"), meta->indexOfProperty("AutoSize"));
}

TEST(ActiveImage, TransparentColourIsTheBottomLeftPixel) {
    struct Case {
        const char* what;
        QImage image;
        QPoint probe;
        bool cleared;
    };
    QImage keyed = glyph({8, 8}, kNormal);
    QImage otherKey = glyph({8, 8}, kNormal);
    // In an 8 by 8 image (0, 7) is the bottom-left pixel. Changing it moves the key to the new
    // colour, so that pixel alone clears and the rest of the frame stays opaque.
    otherKey.setPixel(0, 7, qRgb(1, 2, 3));  // the frame is now an ordinary colour
    // Pixels in this format are indexes into the colour table: fill(0) makes everything white,
    // including the key pixel at (0, 7), and index 1 puts one black pixel at (4, 4).
    QImage mono(8, 8, QImage::Format_Mono);
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    mono.fill(0);
    mono.setPixel(4, 4, 1);
    const Case cases[] = {
        {"frame of the bottom-left colour", keyed, {0, 0}, true},
        {"inner colour kept", keyed, {4, 4}, false},
        {"bottom-left pixel itself", otherKey, {0, 7}, true},
        {"frame no longer the key", otherKey, {0, 0}, false},
        {"monochrome: white is transparent", mono, {0, 7}, true},
        {"monochrome: black kept", mono, {4, 4}, false},
    };
    for (const Case& c : cases) {
        const QImage drawn = TActiveImage::transparentGlyph(c.image);
        EXPECT_EQ(qAlpha(drawn.pixel(c.probe)) == 0, c.cleared) << c.what;
    }
    // A null image has no bottom-left pixel to take a key from; it must come back null.
    EXPECT_TRUE(TActiveImage::transparentGlyph(QImage()).isNull());
}

TEST(ActiveImage, GlyphIsStretchedAndTheBackgroundShowsThroughItsKey) {
    ButtonWindow window;
    window.button->resize(80, 60);
    window.button->SetGlyphNormal(glyph({8, 6}, kNormal));  // one key pixel wide frame
    // Stretched tenfold: the frame covers 10 pixels at each edge.
    EXPECT_EQ(window.shownAt({4, 4}), kUnder & 0xFFFFFF);
    // At ten to one, (75, 55) falls in source pixel (7, 5), the far corner of the frame, while
    // (12, 12) and (67, 47) fall in (1, 1) and (6, 4), the first and last inner pixels. The exact
    // colours also show that no blending with the frame reaches these points.
    EXPECT_EQ(window.shownAt({75, 55}), kUnder & 0xFFFFFF);
    EXPECT_EQ(window.shownAt({12, 12}), kNormal & 0xFFFFFF);
    EXPECT_EQ(window.shownAt({67, 47}), kNormal & 0xFFFFFF);
}

TEST_F(ActiveImageStates, EnterShowsOverAndLeaveShowsNormal) {
    EXPECT_EQ(shown(), kNormal & 0xFFFFFF);
    QTest::mouseMove(window.get(), b->mapTo(window.get(), inside()));
    EXPECT_EQ(b->state(), TActiveImage::Over);
    EXPECT_EQ(shown(), kOver & 0xFFFFFF);
    QTest::mouseMove(window.get(), b->mapTo(window.get(), outside()));
    EXPECT_EQ(b->state(), TActiveImage::Normal);
    EXPECT_EQ(shown(), kNormal & 0xFFFFFF);
}

TEST_F(ActiveImageStates, LeftPressReleasedInsideClicksOnce) {
    QSignalSpy down(b, &TActiveImage::OnMouseDown);
    QSignalSpy up(b, &TActiveImage::OnMouseUp);
    QSignalSpy click(b, &TActiveImage::OnClick);
    QSignalSpy move(b, &TActiveImage::OnMouseMove);
    QObject* clickSender = nullptr;
    quint8 stateAtClick = 255;
    // The slot runs directly inside the emission, so it records the state as a click handler sees
    // it. The button must therefore leave Pressed before it emits OnClick, not afterwards.
    QObject::connect(b, &TActiveImage::OnClick, [&](QObject* sender) {
        clickSender = sender;
        stateAtClick = b->state();
    });

    QTest::mouseMove(b, inside());
    QTest::mousePress(b, Qt::LeftButton, {}, inside());
    EXPECT_EQ(b->state(), TActiveImage::Pressed);
    EXPECT_EQ(shown(), kPress & 0xFFFFFF);
    ASSERT_EQ(down.count(), 1);
    // Argument 1 is the mouse button; arguments 3 and 4 are the position in the button's own
    // coordinates, not the window's.
    EXPECT_EQ(down.at(0).at(1).value<Qt::MouseButton>(), Qt::LeftButton);
    EXPECT_EQ(down.at(0).at(3).toInt(), inside().x());
    EXPECT_EQ(down.at(0).at(4).toInt(), inside().y());
    EXPECT_EQ(click.count(), 0) << "the click waits for the release";

    QTest::mouseRelease(b, Qt::LeftButton, {}, inside());
    EXPECT_EQ(click.count(), 1);
    EXPECT_EQ(up.count(), 1);
    EXPECT_EQ(clickSender, b);
    // The release shows at once that the pointer is still on the button.
    EXPECT_EQ(stateAtClick, TActiveImage::Over);
    EXPECT_EQ(shown(), kOver & 0xFFFFFF);
    EXPECT_EQ(move.count(), 0) << "movement raises nothing";
}

TEST_F(ActiveImageStates, PressMoveOutAndBackInThenReleaseClicks) {
    QSignalSpy click(b, &TActiveImage::OnClick);
    QSignalSpy move(b, &TActiveImage::OnMouseMove);
    QTest::mouseMove(b, inside());
    QTest::mousePress(b, Qt::LeftButton, {}, inside());

    // The press gave the button Qt's implicit grab, so it goes on receiving moves while the
    // pointer is outside it.
    QTest::mouseMove(b, outside());
    EXPECT_EQ(b->state(), TActiveImage::Normal) << "out while held: normal glyph";
    EXPECT_EQ(shown(), kNormal & 0xFFFFFF);

    QTest::mouseMove(b, inside());
    EXPECT_EQ(b->state(), TActiveImage::Over) << "back in while held: over glyph";
    EXPECT_EQ(shown(), kOver & 0xFFFFFF);

    // The state is Over, not Pressed, when this release arrives, and it still clicks. The click
    // depends on where the held left button is released, so it cannot be derived from the state
    // alone.
    QTest::mouseRelease(b, Qt::LeftButton, {}, inside());
    EXPECT_EQ(click.count(), 1);
    EXPECT_EQ(b->state(), TActiveImage::Over);
    EXPECT_EQ(move.count(), 0);
}

TEST_F(ActiveImageStates, PressMoveOutAndReleaseOutsideDoesNotClick) {
    QSignalSpy click(b, &TActiveImage::OnClick);
    QSignalSpy up(b, &TActiveImage::OnMouseUp);
    QTest::mouseMove(b, inside());
    QTest::mousePress(b, Qt::LeftButton, {}, inside());
    QTest::mouseMove(b, outside());
    QTest::mouseRelease(b, Qt::LeftButton, {}, outside());
    // Lets any enter or leave that follows the end of the grab arrive before the state is checked.
    QApplication::processEvents();
    EXPECT_EQ(click.count(), 0);
    EXPECT_EQ(up.count(), 1) << "the grab brings the release to the button";
    EXPECT_EQ(b->state(), TActiveImage::Normal);
    EXPECT_EQ(shown(), kNormal & 0xFFFFFF);

    // Coming back afterwards is an ordinary enter.
    QTest::mouseMove(window.get(), b->mapTo(window.get(), inside()));
    EXPECT_EQ(b->state(), TActiveImage::Over);
}

TEST_F(ActiveImageStates, ReleasingOneButtonWhileAnotherIsHeldShowsTheButtonReleased) {
    // Any release ends the pressed state and repaints at once, whichever
    // button is still down; the click still belongs to the left button.
    QSignalSpy click(b, &TActiveImage::OnClick);
    QSignalSpy up(b, &TActiveImage::OnMouseUp);
    QTest::mouseMove(b, inside());
    QTest::mousePress(b, Qt::LeftButton, {}, inside());
    // A second button going down while the first is held keeps the state at Pressed; the two
    // presses are not counted against each other, as the next release shows.
    QTest::mousePress(b, Qt::RightButton, {}, inside());
    ASSERT_EQ(b->state(), TActiveImage::Pressed);

    QTest::mouseRelease(b, Qt::RightButton, {}, inside());
    EXPECT_EQ(b->state(), TActiveImage::Over) << "left still held";
    EXPECT_EQ(shown(), kOver & 0xFFFFFF);
    EXPECT_EQ(click.count(), 0);

    QTest::mouseRelease(b, Qt::LeftButton, {}, inside());
    EXPECT_EQ(click.count(), 1);
    EXPECT_EQ(up.count(), 2);
    EXPECT_EQ(b->state(), TActiveImage::Over);

    // Off the button, the first release of two shows it at rest.
    QTest::mousePress(b, Qt::LeftButton, {}, inside());
    QTest::mousePress(b, Qt::MiddleButton, {}, inside());
    QTest::mouseMove(b, outside());
    // Moving out has already turned the state to Normal. This press reaches the button through the
    // grab and makes it Pressed again although the pointer is outside, so the following release
    // has a pressed state to end.
    QTest::mousePress(b, Qt::RightButton, {}, outside());
    ASSERT_EQ(b->state(), TActiveImage::Pressed);
    QTest::mouseRelease(b, Qt::MiddleButton, {}, outside());
    EXPECT_EQ(b->state(), TActiveImage::Normal);
    EXPECT_EQ(shown(), kNormal & 0xFFFFFF);
    QTest::mouseRelease(b, Qt::RightButton, {}, outside());
    QTest::mouseRelease(b, Qt::LeftButton, {}, outside());
    EXPECT_EQ(click.count(), 1) << "released outside: no second click";
}

TEST_F(ActiveImageStates, RightAndMiddlePressesShowPressedButNeverClick) {
    for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
        // The spies are created inside the loop, so the counts start from zero for both buttons.
        QSignalSpy down(b, &TActiveImage::OnMouseDown);
        QSignalSpy up(b, &TActiveImage::OnMouseUp);
        QSignalSpy click(b, &TActiveImage::OnClick);
        QTest::mouseMove(b, inside());
        QTest::mousePress(b, button, {}, inside());
        EXPECT_EQ(b->state(), TActiveImage::Pressed) << button;
        EXPECT_EQ(shown(), kPress & 0xFFFFFF) << button;
        ASSERT_EQ(down.count(), 1) << button;
        EXPECT_EQ(down.at(0).at(1).value<Qt::MouseButton>(), button);
        QTest::mouseRelease(b, button, {}, inside());
        EXPECT_EQ(up.count(), 1) << button;
        EXPECT_EQ(click.count(), 0) << button;
        EXPECT_EQ(b->state(), TActiveImage::Over) << button;
    }
}

TEST_F(ActiveImageStates, DoubleClickGivesOneClickThenOneDoubleClick) {
    QStringList order;
    QObject::connect(b, &TActiveImage::OnClick, [&] { order << u"click"_s; });
    QObject::connect(b, &TActiveImage::OnDblClick, [&] { order << u"dblclick"_s; });
    QObject::connect(b, &TActiveImage::OnMouseDown, [&] { order << u"down"_s; });
    QObject::connect(b, &TActiveImage::OnMouseUp, [&] { order << u"up"_s; });
    QTest::mouseMove(b, inside());
    // This sends press, release, press, release. The first pair gives down, click, up, with the
    // click ahead of the up; the second press gives dblclick and then down, and its release gives
    // up without another click.
    QTest::mouseDClick(b, Qt::LeftButton, {}, inside());
    EXPECT_EQ(order,
              QStringList({u"down"_s, u"click"_s, u"up"_s, u"dblclick"_s, u"down"_s, u"up"_s}));
    EXPECT_EQ(b->state(), TActiveImage::Over);
}

TEST_F(ActiveImageStates, PressesDoNotReachTheSkinBelow) {
    // The skin drags the window on any press it receives; a press on a button
    // must stay the button's.
    struct Skin : QWidget {
        using QWidget::QWidget;
        int presses = 0;
        void mousePressEvent(QMouseEvent*) override { ++presses; }
        void mouseMoveEvent(QMouseEvent*) override { ++presses; }
    };
    // The skin is on the stack but has the window as parent. It is destroyed at the end of the
    // test, before the fixture's window, and so leaves the parent's child list in time not to be
    // deleted twice.
    Skin skin(window.get());
    skin.setGeometry(window->rect());
    skin.show();
    // A child created later lies on top of its siblings, so without this the skin would cover the
    // button and take the press itself.
    b->raise();
    QTest::mousePress(b, Qt::LeftButton, {}, inside());
    QTest::mouseMove(b, outside());
    QTest::mouseRelease(b, Qt::LeftButton, {}, outside());
    EXPECT_EQ(skin.presses, 0);
}

TEST_F(ActiveImageStates, HiddenByItsOwnClickComesBackAtRest) {
    // The panel button hides the whole window from its click handler.
    QObject::connect(b, &TActiveImage::OnClick, window.get(), [this] { window->hide(); });
    QTest::mouseMove(b, inside());
    QTest::mouseClick(b, Qt::LeftButton, {}, inside());
    EXPECT_FALSE(window->isVisible());
    // The state is Over by the time the click is emitted, and a hidden button can no longer count
    // on the pointer leaving it. Hiding must therefore reset the state, or the window would come
    // back showing the over glyph.
    EXPECT_EQ(b->state(), TActiveImage::Normal);
}

// --- Keyboard ------------------------------------------------------------------

// A click by the mouse leaves the keyboard where it was: the button takes it
// only by Tab, so the mouse works and looks as it always did.
TEST_F(ActiveImageStates, MouseClickDoesNotTakeTheKeyboard) {
    auto* field = new QLineEdit(window.get());
    field->move(150, 100);
    field->show();
    field->setFocus();
    QSignalSpy clicks(b, &TActiveImage::OnClick);
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, b->mapTo(window.get(), inside()));
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_TRUE(field->hasFocus());
    // TabFocus does not include focus by click, which is why Qt leaves the keyboard with the
    // field.
    EXPECT_EQ(b->focusPolicy(), Qt::TabFocus);
}

// Space shows the pressed glyph while held and clicks on release; Enter
// clicks at once; Space held while the keyboard goes elsewhere clicks nothing.
TEST_F(ActiveImageStates, SpaceAndEnterPressTheFocusedButton) {
    QSignalSpy clicks(b, &TActiveImage::OnClick);
    QSignalSpy downs(b, &TActiveImage::OnMouseDown);
    b->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(b->hasFocus());

    QTest::keyPress(b, Qt::Key_Space);
    EXPECT_EQ(b->state(), TActiveImage::Pressed);
    EXPECT_EQ(clicks.count(), 0);
    QTest::keyRelease(b, Qt::Key_Space);
    // The pointer still rests off the button, so the release returns to Normal and not to Over as
    // after a mouse click.
    EXPECT_EQ(b->state(), TActiveImage::Normal);
    EXPECT_EQ(clicks.count(), 1);

    // Key_Return is the main key and Key_Enter the one on the keypad. One click from each, added
    // to the one from Space, makes three.
    for (Qt::Key enter : {Qt::Key_Return, Qt::Key_Enter}) QTest::keyClick(b, enter);
    EXPECT_EQ(clicks.count(), 3);

    QTest::keyPress(b, Qt::Key_Space);
    // Losing the keyboard must drop the pending press. The release is still aimed at the button,
    // so an unchanged count shows that the press was forgotten.
    b->clearFocus();
    QTest::keyRelease(b, Qt::Key_Space);
    EXPECT_EQ(clicks.count(), 3);
    EXPECT_EQ(b->state(), TActiveImage::Normal);
    EXPECT_EQ(downs.count(), 0) << "keys raise no mouse signal";
}

// The focus mark: drawn over the glyph's edge while the button has the
// keyboard, gone when it leaves; the glyph's middle stays as it is. It
// shows only while the keyboard is in use.
TEST_F(ActiveImageStates, FocusMarkShowsOnlyWithTheKeyboard) {
    const QPoint edge(1, 10);
    b->clearFocus();
    const QRgb before = window->shownAt(edge);
    b->setFocus(Qt::TabFocusReason);
    const QRgb marked = window->shownAt(edge);
    EXPECT_NE(marked, before);
    EXPECT_TRUE(marked == 0x000000 || marked == 0xFFFFFF) << std::hex << marked;
    EXPECT_EQ(shown(), kNormal & 0xFFFFFF);
    b->clearFocus();
    EXPECT_EQ(window->shownAt(edge), before);

    // Focus handed on while the pointer is in use (a click hid the control
    // that had it) shows no mark until a key is pressed.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, {150, 5});
    b->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(window->shownAt(edge), before) << "the mouse in use";
    QTest::keyClick(window.get(), Qt::Key_Shift);
    EXPECT_EQ(window->shownAt(edge), marked) << "a key pressed";
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, {150, 5});
    EXPECT_EQ(window->shownAt(edge), before) << "the mouse again";
}
