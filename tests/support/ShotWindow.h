#pragma once
// What the screenshot programs share (tests/support/window_shot.sh runs
// them): the main window as the tests' harness makes it, placed and shown,
// and the word that tells the script the picture can be taken.

#include "tests/support/BoxesHarness.h"

namespace testing_support {

struct ShotWindow : BoxesHarness {
    // The window of the setup, captioned as the program captions its boxes,
    // at 20,20 on the screen and shown.
    explicit ShotWindow(const BoxesSetup& setup);

    // The tooltip of a cell of the listing, over its middle, as a pointer
    // resting there shows it.
    void showCellTip(int row, int column) const;
};

// Tells the script that the window is as the picture wants it.
void sayReady();

}  // namespace testing_support
