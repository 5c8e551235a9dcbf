#include "app/ui/Contrast.h"

#include <QPalette>
#include <QString>
#include <algorithm>
#include <cmath>

namespace contrast {
namespace {

double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& colour) {
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

}  // namespace

double ratio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool desktopAsksHigh() {
    if (qEnvironmentVariable("ZARAVU_HIGH_CONTRAST") == QLatin1String("1")) return true;
    return qEnvironmentVariable("GTK_THEME")
        .contains(QLatin1String("Contrast"), Qt::CaseInsensitive);
}

void applyTo(std::initializer_list<QWidget*> views, bool high, const QColor& text) {
    for (QWidget* view : views) {
        if (view == nullptr) continue;
        QPalette palette = view->palette();
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::Highlight, high ? kHighSelection : kSelection);
            palette.setColor(group, QPalette::HighlightedText, high ? Qt::black : Qt::white);
        }
        // A view waiting for its rows is disabled: it keeps the same panel.
        for (const QPalette::ColorGroup group :
             {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            if (!high) break;
            palette.setColor(group, QPalette::Base, kHighPanel);
            palette.setColor(group, QPalette::Window, kHighPanel);
            palette.setColor(group, QPalette::Text, text);
            palette.setColor(group, QPalette::WindowText, text);
            palette.setColor(group, QPalette::ButtonText, text);
        }
        view->setPalette(palette);
    }
}

}  // namespace contrast
