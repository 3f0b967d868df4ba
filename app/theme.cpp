/*
 * Implements the pixel-art look: the fixed colours, where the resource folder is found, text
 * scaling, the app-wide dark palette, and the drawing of glyphs and buttons. One resource lookup
 * feeds both font registration and the night scene, so ORVANTA_RESOURCES redirects both. Every
 * text size passes through textPixels, so the scale has to be set before fonts are built, because
 * fonts made earlier keep their old pixel size. Glyphs are rows of characters that paintPixelArt
 * fills square by square, shared by PixelArt, GlyphButton and the tray icon. The chunky button's
 * size and its painting share one padding, font and 3 px shadow, so the size hint matches what is
 * drawn.
 */
#include "theme.hpp"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QPainter>
#include <QPalette>
#include <QStyleFactory>

#include <algorithm>
#include <cmath>

namespace orvanta {

namespace Theme {

// Each colour is given as red, green and blue fractions from 0 to 1. These are namespace-scope
// objects built during static initialisation, so a static initialiser in another file cannot count
// on them yet.
const QColor night = QColor::fromRgbF(0.051f, 0.071f, 0.125f);
const QColor surface = QColor::fromRgbF(0.078f, 0.106f, 0.192f);
const QColor line = QColor::fromRgbF(0.165f, 0.204f, 0.329f);
const QColor ink = QColor::fromRgbF(0.02f, 0.027f, 0.051f);
const QColor text = QColor::fromRgbF(0.949f, 0.937f, 0.914f);
const QColor muted = QColor::fromRgbF(0.706f, 0.729f, 0.816f);
const QColor accent = QColor::fromRgbF(0.937f, 0.267f, 0.267f);
const QColor accentText = QColor::fromRgbF(1, 0.541f, 0.541f);
const QColor button = QColor::fromRgbF(0.863f, 0.149f, 0.149f);
const QColor ok = QColor::fromRgbF(0.431f, 0.906f, 0.627f);
const QColor warn = QColor::fromRgbF(1, 0.784f, 0.4f);

// Tint::ok falls out of the switch into the final return, so every path returns a colour, even a
// value outside the enum.
QColor tint(Tint tint)
{
    switch (tint) {
    case Tint::accentText:
        return accentText;
    case Tint::muted:
        return muted;
    case Tint::warn:
        return warn;
    case Tint::ok:
        break;
    }
    return ok;
}

namespace {

// An empty path is refused before QFileInfo is asked. A file or a missing folder gives none.
// Otherwise the path is made absolute, so later filePath joins do not depend on the working
// directory at the time of use.
std::optional<QString> existingDirectory(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isDir()) return std::nullopt;
    return QDir(path).absolutePath();
}

} // namespace

// The relative path is joined to the executable's own folder, so the result follows where the
// program lives, not where it was started from.
std::optional<QString> bundledResources()
{
    return existingDirectory(
        QDir(QCoreApplication::applicationDirPath()).filePath(ORVANTA_RELATIVE_RESOURCES));
}

std::optional<QString> resources()
{
    // A value is taken as it stands, even a folder that does not exist: the
    // user asked for it, so the app goes without rather than elsewhere.
    if (const auto chosen = qEnvironmentVariable("ORVANTA_RESOURCES"); !chosen.isEmpty()) return chosen;
    if (auto installed = bundledResources()) return installed;
    // The source tree is only tried when no installed folder is found, and it too must exist.
    return existingDirectory(ORVANTA_SOURCE_RESOURCES);
}

// Qt's font database needs the application object, so this runs after it is made. The result of
// addApplicationFont is ignored, which is how a missing file is passed over.
void registerFonts()
{
    const auto folder = resources();
    if (!folder) return;
    for (const char* file : {"PixelifySans.ttf", "PixelifySans-SemiBold.ttf", "PixelifySans-Bold.ttf"})
        QFontDatabase::addApplicationFont(QDir(*folder).filePath(file));
}

namespace {

// The scale shared by every font made here. It starts at 1, unscaled, until setTextScale runs.
qreal textScaleSet = 1;

} // namespace

void setTextScale(qreal scale)
{
    // The scale is held to 0.5–3, so a desktop asking for 4 gets 3 and one asking for 0.2 gets
    // 0.5.
    textScaleSet = std::clamp(scale, 0.5, 3.0);
}

qreal textScale()
{
    return textScaleSet;
}

int textPixels(int size)
{
    // The result is rounded to the nearest whole pixel, with a floor of 1. At scale 1.25, size 13
    // gives 16.25 → 16 and size 15 gives 18.75 → 19. A size of 0 still gives 1.
    return std::max(1, static_cast<int>(std::lround(size * textScaleSet)));
}

QFont pixel(int size, QFont::Weight weight)
{
    // The family is named rather than loaded, so if registerFonts found nothing, Qt substitutes
    // another font.
    QFont font("Pixelify Sans");
    font.setPixelSize(textPixels(size));
    font.setWeight(weight);
    // Hard edges suit the pixel font; hinting would bend its squares.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QFont system(int size, QFont::Weight weight)
{
    // The pixel size set next replaces the default font's point size, so the text scale applies
    // here as well.
    QFont font = QFont();
    font.setPixelSize(textPixels(size));
    font.setWeight(weight);
    return font;
}

void applyDarkLook(QApplication& app)
{
    // Fusion draws its controls from the palette set below, so the dark colours reach buttons and
    // menus whatever the desktop style is.
    app.setStyle(QStyleFactory::create("Fusion"));
    QPalette palette;
    palette.setColor(QPalette::Window, Theme::surface);
    palette.setColor(QPalette::WindowText, Theme::text);
    palette.setColor(QPalette::Base, Theme::night);
    palette.setColor(QPalette::AlternateBase, Theme::surface);
    palette.setColor(QPalette::Text, Theme::text);
    palette.setColor(QPalette::Button, Theme::surface);
    palette.setColor(QPalette::ButtonText, Theme::text);
    palette.setColor(QPalette::ToolTipBase, Theme::surface);
    palette.setColor(QPalette::ToolTipText, Theme::text);
    palette.setColor(QPalette::PlaceholderText, Theme::muted);
    palette.setColor(QPalette::Highlight, Theme::accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, Theme::accentText);
    palette.setColor(QPalette::Light, Theme::line);
    palette.setColor(QPalette::Mid, Theme::line);
    palette.setColor(QPalette::Dark, Theme::ink);
    // The two-argument setColor calls above fill every colour group. These three override only the
    // disabled group, so greyed-out text shows as muted.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, Theme::muted);
    palette.setColor(QPalette::Disabled, QPalette::Text, Theme::muted);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, Theme::muted);
    app.setPalette(palette);
}

const QImage& scene()
{
    // A function-local static is built once, on the first call. The resource folder is read at
    // that moment, and a missing folder or file leaves a null image for every later call.
    static const QImage image = [] {
        const auto folder = resources();
        return folder ? QImage(QDir(*folder).filePath("scene.jpg")) : QImage();
    }();
    return image;
}

} // namespace Theme

// Maps the cat glyph's letters to colours: X and B both draw as ink. A letter not in the map takes
// the colour the caller passes to paintPixelArt.
const Glyph::Palette& Glyph::catPalette()
{
    static const Palette palette = {
        {'X', Theme::ink},    {'W', Theme::text},
        {'B', Theme::ink},    {'P', QColor::fromRgbF(0.976f, 0.659f, 0.706f)},
        {'R', Theme::accent},
    };
    return palette;
}

// Width comes from the first row alone, so every row is expected to be that long. Eight columns at
// 2 px give 16 px wide, and no rows give 0 × 0.
QSizeF pixelArtSize(Glyph::Rows rows, qreal pixel)
{
    if (rows.empty()) return {0, 0};
    return {pixel * static_cast<qreal>(rows.front().size()), pixel * static_cast<qreal>(rows.size())};
}

void paintPixelArt(QPainter& painter, QPointF topLeft, Glyph::Rows rows, const QColor& color, qreal pixel,
                   const Glyph::Palette& palette)
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = 0; j < rows[i].size(); ++j) {
            const char c = rows[i][j];
            // "." leaves its square unpainted. Any other character fills the square at column j,
            // row i. At 2 px, row 1, column 3 lands at topLeft + (6, 2).
            if (c == '.') continue;
            const auto found = palette.find(c);
            painter.fillRect(QRectF(topLeft.x() + static_cast<qreal>(j) * pixel,
                                    topLeft.y() + static_cast<qreal>(i) * pixel, pixel, pixel),
                             found != palette.end() ? found->second : color);
        }
    }
}

namespace {

// Shared by the size, the painting and the focus ring, so all three agree on where the face ends.
constexpr int shadowOffset = 3;

QMargins padding(PixelButtonLook look)
{
    return look.compact ? QMargins(10, 5, 10, 5) : QMargins(16, 9, 16, 9);
}

QFont buttonFont(PixelButtonLook look)
{
    return Theme::pixel(look.compact ? 13 : 15);
}

} // namespace

// Text width plus both paddings plus the shadow. Compact text 40 px wide and 16 px high gives 40 +
// 20 + 3 = 63 by 16 + 10 + 3 = 29.
QSize pixelButtonSize(const QString& label, PixelButtonLook look)
{
    const QFontMetrics metrics(buttonFont(look));
    const auto inner = padding(look);
    return {metrics.horizontalAdvance(label) + inner.left() + inner.right() + shadowOffset,
            metrics.height() + inner.top() + inner.bottom() + shadowOffset};
}

void paintPixelButton(QPainter& painter, const QRect& rect, const QString& label, PixelButtonLook look,
                      bool pressed)
{
    // d is how far the shadow sits from the face. At rest the face is at rect's corner and the
    // shadow at +3. Pressed, d is 0, so the face moves to (3, 3) and covers the shadow.
    const int d = pressed ? 0 : shadowOffset;
    const QRect face(rect.topLeft() + QPoint(shadowOffset - d, shadowOffset - d),
                     rect.size() - QSize(shadowOffset, shadowOffset));
    painter.save();
    // The shadow is filled first so the face is painted over it.
    painter.fillRect(face.translated(d, d), Theme::ink);
    const QColor edge = look.prominent ? Theme::button : Theme::line;
    painter.fillRect(face, edge);
    // The edge colour shows as a 2 px border around the inner fill. A prominent button uses the
    // same colour for both, so it shows no border.
    painter.fillRect(face.adjusted(2, 2, -2, -2), look.prominent ? Theme::button : Theme::surface);
    painter.setFont(buttonFont(look));
    painter.setPen(look.prominent ? QColor(Qt::white) : Theme::text);
    painter.drawText(face, Qt::AlignCenter, label);
    painter.restore();
}

PixelArt::PixelArt(Glyph::Rows rows, QColor color, qreal pixel, Glyph::Palette palette, QWidget* parent)
    : QWidget(parent), rows_(rows), color_(color), pixel_(pixel), palette_(std::move(palette))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Clicks pass through to the widget underneath, since the art takes none itself.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PixelArt::setRows(Glyph::Rows rows)
{
    rows_ = rows;
    // updateGeometry is needed because new rows can change sizeHint, and the layout would
    // otherwise keep the old size.
    updateGeometry();
    update();
}

QSize PixelArt::sizeHint() const
{
    return pixelArtSize(rows_, pixel_).toSize();
}

void PixelArt::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintPixelArt(painter, {0, 0}, rows_, color_, pixel_, palette_);
}

void LookButton::focusInEvent(QFocusEvent* event)
{
    // Any reason other than Tab or Backtab clears the flag, so a click after keyboard focus hides
    // the ring again.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

PixelButton::PixelButton(const QString& label, PixelButtonLook look, QWidget* parent)
    : LookButton(parent), look_(look)
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PixelButton::sizeHint() const
{
    return pixelButtonSize(text(), look_);
}

void PixelButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintPixelButton(painter, rect(), text(), look_, isDown());
    if (showsFocus()) {
        painter.setPen(QPen(Theme::accentText, 1, Qt::DotLine));
        // The ring leaves out the shadow strip. The extra -1 is there because a 1 px pen's
        // rectangle reaches one pixel past right and bottom.
        painter.drawRect(rect().adjusted(0, 0, -1 - shadowOffset, -1 - shadowOffset));
    }
}

GlyphButton::GlyphButton(const QString& title, Glyph::Rows glyph, QColor color, QWidget* parent)
    : LookButton(parent), glyph_(glyph), color_(color)
{
    setToolTip(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize GlyphButton::sizeHint() const
{
    return {28, 28};
}

void GlyphButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Glyph squares are 2 px and the art is centred in the box. A glyph larger than the box starts
    // at a negative offset.
    const auto size = pixelArtSize(glyph_, 2);
    const QPointF topLeft((width() - size.width()) / 2, (height() - size.height()) / 2);
    paintPixelArt(painter, topLeft, glyph_, isDown() ? color_.darker(130) : color_, 2);
    if (showsFocus()) {
        painter.setPen(QPen(Theme::accentText, 1, Qt::DotLine));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

LinkButton::LinkButton(const QString& label, int size, QWidget* parent) : LookButton(parent)
{
    setText(label);
    setFont(Theme::pixel(size, QFont::Normal));
    // WA_Hover makes the widget repaint on mouse enter and leave, which keeps the underMouse
    // underline current.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LinkButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The 4 px margin gives the underline and text room inside the fixed size.
    return {metrics.horizontalAdvance(text()) + 4, metrics.height() + 4};
}

void LinkButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(isDown() ? Theme::accent : Theme::accentText);
    QFont shown = font();
    shown.setUnderline(underMouse() || showsFocus());
    painter.setFont(shown);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace orvanta
