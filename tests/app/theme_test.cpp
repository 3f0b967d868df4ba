// The look's drawing: glyph sizes, palette colours, and the button whose
// face moves onto its shadow while pressed.

#include "app_test_main.hpp"
#include "theme.hpp"

#include <QObject>
#include <QPainter>
#include <QTest>

#include <tuple>

using namespace orvanta;

namespace {

// Returns an ARGB32 image filled with transparent pixels, so any pixel that a paint call leaves
// untouched reads alpha 0; the tests use that to tell drawn pixels from clear ones.
QImage canvas(QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

class ThemeTest : public QObject
{
    Q_OBJECT

  private slots:
    // The desktop's text scale in whole pixels, never nothing.
    void textSizesFollowTheScaleInWholePixels()
    {
        // Each case is (scale, nominal size, expected pixels): 13 at 1.25 is 16.25 and gives 16,
        // 13 at 1.5 is 19.5 and gives 20, and 12 at 0.8 is 9.6 and gives 10; 12 at a scale of 10
        // expects 36, not 120, so the scale is held to at most 3; a scale of 0 still gives 1
        // pixel.
        const std::tuple<qreal, int, int> cases[] = {
            {1, 13, 13},   {1.25, 13, 16}, {1.5, 13, 20}, {1.25, 15, 19},
            {0.8, 12, 10}, {10, 12, 36},   {0, 1, 1},
        };
        for (const auto& [scale, size, pixels] : cases) {
            Theme::setTextScale(scale);
            QCOMPARE(Theme::textPixels(size), pixels);
            QCOMPARE(Theme::pixel(size).pixelSize(), pixels);
        }
        // The text scale is global to Theme, so it is put back to 1 for the tests that follow.
        Theme::setTextScale(1);
    }

    // The sizes are the glyph's grid times the square size: close is 5×5 squares, check is 7×6
    // (17.5×15 at 2.5), cat is 12×10, and an empty glyph has no rows and measures 0×0.
    void glyphSizesFollowTheirRows()
    {
        QCOMPARE(pixelArtSize(Glyph::close, 2), QSizeF(10, 10));
        QCOMPARE(pixelArtSize(Glyph::check, 2.5), QSizeF(17.5, 15));
        QCOMPARE(pixelArtSize(Glyph::cat, 2), QSizeF(24, 20));
        QCOMPARE(pixelArtSize({}, 2), QSizeF(0, 0));
    }

    void squaresTakeThePaletteOrTheColour()
    {
        auto image = canvas({24, 20});
        QPainter painter(&image);
        // At a square size of 2, each cell covers 2×2 pixels, so pixel (3,1) is cell column 1 of
        // row 0, and (9,17) is column 4 of row 8.
        paintPixelArt(painter, {0, 0}, Glyph::cat, Qt::green, 2, Glyph::catPalette());
        // This paints over the cat with an empty glyph; the checks below show that it leaves the
        // cat's pixels as they were.
        paintPixelArt(painter, {0, 0}, {}, Qt::green, 2); // no rows: nothing
        painter.end();
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);                  // "." stays clear
        QCOMPARE(image.pixelColor(3, 1).rgb(), Theme::ink.rgb());     // "X"
        QCOMPARE(image.pixelColor(3, 3).rgb(), Theme::text.rgb());    // "W"
        QCOMPARE(image.pixelColor(9, 17).rgb(), Theme::accent.rgb()); // "R"
        QCOMPARE(image.pixelColor(11, 13).rgb(), QColor::fromRgbF(0.976f, 0.659f, 0.706f).rgb()); // "P"

        // The close glyph at size 2 fills exactly this 10×10 canvas, as the size test shows, so
        // (0,0) is its first cell.
        auto plain = canvas({10, 10});
        QPainter plainPainter(&plain);
        paintPixelArt(plainPainter, {0, 0}, Glyph::close, Theme::muted, 2);
        plainPainter.end();
        QCOMPARE(plain.pixelColor(0, 0).rgb(), Theme::muted.rgb()); // without a palette "X" takes the colour
    }

    void aPressedButtonSitsOnItsShadow()
    {
        const PixelButtonLook look{.prominent = true, .compact = true};
        const QSize size = pixelButtonSize("Add key", look);
        // Each call paints onto a fresh transparent canvas, so the resting and pressed images do
        // not carry pixels from one to the other.
        const auto paint = [&](bool pressed) {
            auto image = canvas(size);
            QPainter painter(&image);
            paintPixelButton(painter, QRect(QPoint(0, 0), size), "Add key", look, pressed);
            return image;
        };
        const auto resting = paint(false);
        QCOMPARE(resting.pixelColor(0, 0).rgb(), Theme::button.rgb()); // the face's corner
        QCOMPARE(resting.pixelColor(size.width() - 1, size.height() - 1).rgb(),
                 Theme::ink.rgb());                                   // the shadow's
        // The top-right corner stays clear because the shadow is offset down and right from the
        // face.
        QCOMPARE(resting.pixelColor(size.width() - 1, 0).alpha(), 0); // clear beside
        const auto pressed = paint(true);
        // When pressed, the face is drawn 3 px down and right, so (0,0) is clear, (3,3) is the
        // face, and the face covers the bottom-right corner where the shadow was.
        QCOMPARE(pressed.pixelColor(0, 0).alpha(), 0);                 // the face moved
        QCOMPARE(pressed.pixelColor(3, 3).rgb(), Theme::button.rgb()); // by 3 px
        QCOMPARE(pressed.pixelColor(size.width() - 1, size.height() - 1).rgb(),
                 Theme::button.rgb()); // over the shadow
    }
};

ORVANTA_APP_TEST_MAIN(ThemeTest)
#include "theme_test.moc"
