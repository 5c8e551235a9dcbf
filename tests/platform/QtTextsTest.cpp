// Qt's own buttons and dialogs speak the program's language.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QStringList>

#include "platform/ui/Application.h"

using namespace Qt::StringLiterals;

namespace {

QStringList buttonTexts(const QMessageBox& box) {
    QStringList texts;
    for (QAbstractButton* button : box.buttons()) texts << button->text().remove(u'&');
    texts.sort();
    return texts;
}

QStringList labelTexts(const QWidget& dialog) {
    QStringList texts;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) texts << label->text().remove(u'&');
    return texts;
}

TEST(QtTexts, MessageBoxesAndTheFileDialogAreInSpanish) {
    QMessageBox before(QMessageBox::NoIcon, u"t"_s, u"x"_s, QMessageBox::Ok | QMessageBox::Cancel);
    ASSERT_EQ(buttonTexts(before), (QStringList{u"Cancel"_s, u"OK"_s})) << "the test's premise";

    ASSERT_TRUE(application::useSpanishQtTexts()) << "qt6-translations-l10n is not installed";
    QMessageBox box(QMessageBox::NoIcon, u"t"_s, u"x"_s, QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(buttonTexts(box), (QStringList{u"Aceptar"_s, u"Cancelar"_s}));

    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const QStringList labels = labelTexts(dialog);
    EXPECT_FALSE(labels.contains(u"Look in:"_s)) << labels.join(u" | ").toStdString();
    EXPECT_FALSE(labels.contains(u"File name:"_s)) << labels.join(u" | ").toStdString();
    // A second call keeps the one translator.
    EXPECT_TRUE(application::useSpanishQtTexts());
}

}  // namespace
