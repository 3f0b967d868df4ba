#pragma once

// The pixel-art look: the palette, the pixel font, glyphs drawn square by
// square, the chunky button with its hard shadow, the icon-only button and
// the night scene behind the empty window. Sizes are in logical pixels.

#include "glyphs.hpp"
#include "texts.hpp"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QImage>

#include <map>
#include <optional>

class QApplication;
class QPainter;

namespace orvanta {

namespace Theme {

extern const QColor night;
extern const QColor surface;
extern const QColor line;
extern const QColor ink;
extern const QColor text;
extern const QColor muted;
extern const QColor accent;
extern const QColor accentText;
extern const QColor button;
extern const QColor ok;
extern const QColor warn;

QColor tint(Tint tint);

// ORVANTA_RESOURCES when set; else the installed share/orvanta beside the
// program; else the source tree's, for a program run from its build tree.
std::optional<QString> resources();
// The installed resources only: where the core looks first for ffmpeg.
std::optional<QString> bundledResources();

// Registers the pixel font's files for this process. Missing or broken
// files are passed over: text then takes the platform's substitute.
void registerFonts();
// Text sizes are given in pixels for unscaled text; the desktop's text
// scale, set once before any window is made, makes them larger or smaller
// in whole pixels, which keep the pixel font's squares crisp.
void setTextScale(qreal scale);
qreal textScale();
int textPixels(int size);
QFont pixel(int size, QFont::Weight weight = QFont::DemiBold);
// The platform's ordinary font at a size: rows' titles, callouts.
QFont system(int size, QFont::Weight weight = QFont::Normal);

// The app is dark whatever the desktop's theme, menus and dialogs included.
void applyDarkLook(QApplication& app);

// The night scene behind the empty window, read once; null when the
// resources have none or it does not decode.
const QImage& scene();

} // namespace Theme

namespace Glyph {
using Palette = std::map<char, QColor>;
const Palette& catPalette();
} // namespace Glyph

QSizeF pixelArtSize(Glyph::Rows rows, qreal pixel);
// Fills one square per character that is not ".", in the palette's colour
// for that character or else in `color`.
void paintPixelArt(QPainter& painter, QPointF topLeft, Glyph::Rows rows, const QColor& color, qreal pixel,
                   const Glyph::Palette& palette = {});

// The chunky button, drawn where a widget or a row needs one. `rect` holds
// the face and its shadow, which sits 3 px right and down of it at rest;
// pressed, the face moves onto the shadow.
struct PixelButtonLook
{
    bool prominent = false;
    bool compact = false;
};
QSize pixelButtonSize(const QString& label, PixelButtonLook look);
void paintPixelButton(QPainter& painter, const QRect& rect, const QString& label, PixelButtonLook look,
                      bool pressed);

// A bitmap as a widget: fixed size, no accessibility of its own.
class PixelArt : public QWidget
{
  public:
    PixelArt(Glyph::Rows rows, QColor color, qreal pixel = 2, Glyph::Palette palette = {},
             QWidget* parent = nullptr);
    void setRows(Glyph::Rows rows);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Glyph::Rows rows_;
    QColor color_;
    qreal pixel_;
    Glyph::Palette palette_;
};

// A button of the look. It shows a focus ring only when reached from the
// keyboard, not when clicked or when its window opens.
class LookButton : public QAbstractButton
{
  public:
    using QAbstractButton::QAbstractButton;

  protected:
    void focusInEvent(QFocusEvent* event) override;
    bool showsFocus() const { return hasFocus() && keyboardFocus_; }

  private:
    bool keyboardFocus_ = false;
};

class PixelButton : public LookButton
{
  public:
    PixelButton(const QString& label, PixelButtonLook look, QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    PixelButtonLook look_;
};

// An icon-only button: the glyph centred in a 28 × 28 box that takes clicks
// over its whole area; its title is the tooltip and the accessible name.
class GlyphButton : public LookButton
{
  public:
    GlyphButton(const QString& title, Glyph::Rows glyph, QColor color = Theme::muted,
                QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Glyph::Rows glyph_;
    QColor color_;
};

// A button drawn as a link: pixel font, accent text, no chrome.
class LinkButton : public LookButton
{
  public:
    LinkButton(const QString& label, int size, QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace orvanta
