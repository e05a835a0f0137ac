// Every text of every window fits its control in the faces the toolkit really draws with, so a
// fresh machine shows no clipped or wrapped labels.

// Qt's keyword macros (slots, emit) would clash with names in the shared records.
#define QT_NO_KEYWORDS

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

#include <cstdio>
#include <string>
#include <vector>

#include "app/instrument_state.h"
#include "comm/error_window.h"
#include "platform/gui/qt/qt_fonts.h"
#include "platform/gui/toolkit.h"
#include "res/dialogs.h"
#include "tests/gui/support/gui_helpers.h"

namespace plixa {
namespace {

using namespace plixa::testing;

QRect pixels(const DluRect& r) {
    return QRect(0, 0, dluToPixelsX(r.width), dluToPixelsY(r.height));
}

QStringList linesOf(const char* text) {
    return QString::fromLatin1(text).split(QLatin1Char('\n'));
}

// Room for text inside a control of this kind and size, as the style lays it out.
int textRoom(ControlKind kind, const QRect& rect) {
    QStyle* style = QApplication::style();
    QStyleOptionButton button;
    button.rect = rect;
    switch (kind) {
        case ControlKind::pushButton:
            // The label may not run into the button's own frame.
            return style->subElementRect(QStyle::SE_PushButtonContents, &button).width() - 2;
        case ControlKind::autoCheckBox:
            return style->subElementRect(QStyle::SE_CheckBoxContents, &button).width();
        case ControlKind::autoRadioButton:
            return style->subElementRect(QStyle::SE_RadioButtonContents, &button).width();
        case ControlKind::groupBox:
            return rect.width() - 2 * (8 + 2);  // the caption sits 8 pixels in, 2 padded
        default:
            return rect.width();
    }
}

struct Fit {
    std::string where;
    QStringList lines;
    int room;
    int height;  // 0: one line, not measured
};

class TemplateFit : public ::testing::Test {
  protected:
    void SetUp() override {
        dialogFace = qt::dialogFont(res::dialogPumpTest);
        fixedFace = qt::fixedPitchFont();
    }

    // Each control's template text, and the texts the program puts into it later.
    std::vector<Fit> textsOf(const DialogTemplate& t) const {
        std::vector<Fit> out;
        for (const ControlTemplate& c : t.controls) {
            if (*c.text == '\0')
                continue;
            const QRect r = pixels(c.rect);
            out.push_back({std::string(t.name) + " " + std::to_string(c.id) + " \"" + c.text + "\"",
                           linesOf(c.text), textRoom(c.kind, r), 0});
        }
        return out;
    }

    static const ControlTemplate& control(const DialogTemplate& t, int id) {
        for (const ControlTemplate& c : t.controls) {
            if (c.id == id)
                return c;
        }
        ADD_FAILURE() << t.name << " has no control " << id;
        return t.controls.front();
    }

    void expectFits(const std::vector<Fit>& fits, const QFont& font) const {
        const QFontMetrics metrics(font);
        for (const Fit& fit : fits) {
            int widest = 0;
            for (const QString& line : fit.lines)
                widest = std::max(widest, metrics.horizontalAdvance(line));
            EXPECT_LE(widest, fit.room) << fit.where << " in " << font.family().toStdString();
            if (fit.height > 0) {
                EXPECT_LE(static_cast<int>(fit.lines.size()) * metrics.lineSpacing(), fit.height)
                    << fit.where;
            }
        }
    }

    QFont dialogFace;
    QFont fixedFace;
};

TEST_F(TemplateFit, TheNamedFacesAreTheOnesDrawn) {
    EXPECT_EQ(QFontInfo(dialogFace).family().toStdString(), qt::dialogFontFamily)
        << "install the fonts with scripts/deps";
    EXPECT_EQ(QFontInfo(fixedFace).family().toStdString(), qt::fixedPitchFontFamily);
    EXPECT_TRUE(QFontInfo(fixedFace).fixedPitch());

    // The windows really get them.
    WindowHandle h = toolkit().createDialog(res::dialogError, std::make_unique<Dialog>(), noWindow);
    ASSERT_NE(windowWidget(h), nullptr);
    EXPECT_EQ(QFontInfo(windowWidget(h)->font()).family().toStdString(), qt::dialogFontFamily);
    toolkit().dialog(h)->setFixedPitchFont(5000);
    EXPECT_EQ(QFontInfo(controlWidget(h, 5000)->font()).family().toStdString(),
              qt::fixedPitchFontFamily);
    toolkit().dialog(h)->destroy();
    settle();
}

TEST_F(TemplateFit, EveryTemplateTextFitsItsControl) {
    for (const DialogTemplate* t :
         {&res::dialogPumpTest, &res::dialogInit, &res::dialogError, &res::dialogTerminal,
          &res::dialogStatus, &res::dialogSetup, &res::dialogMethod}) {
        std::vector<Fit> fits = textsOf(*t);
        if (t == &res::dialogMethod) {
            // The column header is drawn in the fixed-pitch face.
            std::erase_if(fits,
                          [](const Fit& f) { return f.where.find(" 4007 ") != f.where.npos; });
        }
        expectFits(fits, qt::dialogFont(*t));
    }
}

TEST_F(TemplateFit, TextsSetAtRunTimeFit) {
    std::vector<Fit> fits;
    const QRect error = pixels(control(res::dialogError, 5000).rect);
    for (const auto& message : errorMessages) {
        fits.push_back({"error text", linesOf(message.data()), error.width(), error.height()});
    }

    // The widest settings line a bench can have: the worker's format over every model and
    // gearbox, measured or nominal, with a two-digit backlash.
    QStringList settings;
    for (std::size_t model = 0; model < pumpModelCount; ++model) {
        for (std::size_t gear = 0; gear < gearboxCount; ++gear) {
            for (float ulPerRev : {nominalUlPerRev[model], 750.046f}) {
                for (const char* backlash : {"disabled", "99.999"}) {
                    char line[256];
                    std::snprintf(line, sizeof line,
                                  "Pump:%s    Gearbox:%s    uL/Rev:%3.3f    Backlash(uL):%s",
                                  pumpModelNames[model].data(), gearboxNames[gear].data(),
                                  static_cast<double>(ulPerRev), backlash);
                    settings.push_back(QString::fromLatin1(line));
                }
            }
        }
    }
    for (const DialogTemplate* t : {&res::dialogPumpTest, &res::dialogMethod}) {
        fits.push_back({std::string(t->name) + " settings line", settings,
                        pixels(control(*t, 2011).rect).width(), 0});
    }
    for (const char* status : {"Status: none", "Status: Idle", "Status: Active", "Status: Editing"})
        fits.push_back(
            {status, {status}, pixels(control(res::dialogMethod, 4003).rect).width(), 0});
    expectFits(fits, dialogFace);

    // Drop-down items beside the box's arrow.
    const auto comboRoom = [](const DialogTemplate& t, int id) {
        QStyleOptionComboBox box;
        box.rect = QRect(0, 0, pixels(control(t, id).rect).width(), 20);
        box.frame = true;
        return QApplication::style()
            ->subControlRect(QStyle::CC_ComboBox, &box, QStyle::SC_ComboBoxEditField)
            .width();
    };
    const QStringList volumeUnits{"Nanoliter", "Microliter", "Milliliter"};
    QStringList models;
    QStringList gearboxes;
    for (const auto& name : pumpModelNames)
        models.push_back(QString::fromLatin1(name.data()));
    for (const auto& name : gearboxNames)
        gearboxes.push_back(QString::fromLatin1(name.data()));
    expectFits(
        {{"flow volume unit", volumeUnits, comboRoom(res::dialogPumpTest, 2002), 0},
         {"flow time unit", {"Second", "Minute", "Hour"}, comboRoom(res::dialogPumpTest, 2003), 0},
         {"fixed volume unit", volumeUnits, comboRoom(res::dialogPumpTest, 2009), 0},
         {"gearbox", gearboxes, comboRoom(res::dialogSetup, 1400), 0},
         {"pump model", models, comboRoom(res::dialogSetup, 1401), 0}},
        dialogFace);
}

TEST_F(TemplateFit, MethodColumnsFitInTheFixedPitchFace) {
    const ControlTemplate& header = control(res::dialogMethod, 4007);
    const ControlTemplate& list = control(res::dialogMethod, 4200);
    const ControlTemplate& row = control(res::dialogMethod, 4112);
    // A list line carries text up to its event column's "Yes" (columns 65 to 67); the rest is
    // spaces. The list keeps room for its frame and scroll bar.
    const int listRoom = pixels(list.rect).width() - 2 * 2 -
                         QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The header is centred whole, its trailing spaces too.
    expectFits(
        {{"column header", {QString::fromLatin1(header.text)}, pixels(header.rect).width(), 0},
         {"list line", {QString(68, QLatin1Char('W'))}, listRoom, 0},
         {"editor row number", {"99"}, pixels(row.rect).width(), 0}},
        fixedFace);
}

}  // namespace
}  // namespace plixa
