/*
 * An image button widget that draws one of four pictures (up, down, hover "on", disabled) under a
 * centred caption, and emits Click when a left press is released inside it. The Full kind tracks
 * the pointer to show the on picture; the Reduced kind, used by UpdateButton, neither stores nor
 * writes an on picture. Setters emit propertyChanged with the property's stored name.
 * WriteProperties stores only values that differ from their defaults, and ReadProperties restores
 * the default for anything not stored. With AutoSize set, the button takes the up picture's size
 * when that picture, the enabled flag, AutoSize or the stored values change, and each time it is
 * shown.
 */
#include "quillo/ui/tnwbutton.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QShowEvent>

namespace quillo::ui {

namespace {

// Names of the stored properties.
const QString kAutoSize = QStringLiteral("AutoSize");
const QString kEnabled = QStringLiteral("Enabled");
const QString kDownPicture = QStringLiteral("DownPicture");
const QString kOnPicture = QStringLiteral("OnPicture");
const QString kUpPicture = QStringLiteral("UpPicture");
const QString kDisablePicture = QStringLiteral("DisablePicture");
const QString kCaption = QStringLiteral("Caption");

// An empty picture is not written, so a later read leaves that picture empty by default.
void writePicture(PropertyBag& bag, const QString& name, const Picture& picture)
{
    if (picture) {
        bag.WriteProperty(name, picture);
    }
}

// The value stored under the name when it is of kind T; a value of another kind counts as not
// stored, so the default stays.
template <class T>
std::optional<T> readValue(const PropertyBag& bag, const QString& name)
{
    // ReadProperty logs the name even when the stored value is of another kind.
    if (auto value = bag.ReadProperty(name)) {
        if (const auto* typed = std::get_if<T>(&*value)) {
            return *typed;
        }
    }
    return std::nullopt;
}

} // namespace

// A caption equal to this one is not written by WriteProperties.
const QString TNWButton::DefaultCaption = QStringLiteral("제목");

TNWButton::TNWButton(QWidget* parent) : TNWButton(Kind::Full, parent) {}

TNWButton::TNWButton(Kind kind, QWidget* parent) : QWidget(parent), kind_(kind), caption_(DefaultCaption)
{
    // The pointer-over state needs the moves without a button held.
    setMouseTracking(kind_ == Kind::Full);
    // Focus comes only from a click, and losing it resets the press and hover state (see
    // focusOutEvent). Hover events are turned off because hover is tracked through mouse moves
    // instead.
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_Hover, false);
    setAccessibleName(caption_);
}

// The pictures are shared objects: releasing ours leaves them to their other holders.
TNWButton::~TNWButton() = default;

// On a Full button this clears the pressed and hover states and repaints; on a Reduced button it
// does nothing.
void TNWButton::NormalImage()
{
    if (kind_ != Kind::Full) {
        return;
    }
    pressed_ = false;
    hover_ = false;
    update();
}

void TNWButton::setDownPicture(Picture picture)
{
    downPicture_ = std::move(picture);
    markChanged(kDownPicture);
}

void TNWButton::setOnPicture(Picture picture)
{
    // A Reduced button drops the picture and emits no propertyChanged.
    if (kind_ != Kind::Full) {
        return;
    }
    onPicture_ = std::move(picture);
    markChanged(kOnPicture);
}

void TNWButton::setUpPicture(Picture picture)
{
    upPicture_ = std::move(picture);
    markChanged(kUpPicture);
    applyAutoSize();
}

void TNWButton::setDisablePicture(Picture picture)
{
    disablePicture_ = std::move(picture);
    markChanged(kDisablePicture);
}

void TNWButton::setCaption(const QString& caption)
{
    caption_ = caption;
    setAccessibleName(caption_);
    markChanged(kCaption);
    updateGeometry();
    update();
}

void TNWButton::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    // This flag is separate from QWidget's enabled state: with enabled_ false the button still
    // gets mouse events, but it shows the disable picture and never emits Click.
    captionColour_ = QColor::fromRgb(enabled ? EnabledCaptionColour : DisabledCaptionColour);
    markChanged(kEnabled);
    applyAutoSize();
}

void TNWButton::setAutoSize(bool autoSize)
{
    autoSize_ = autoSize;
    markChanged(kAutoSize);
    applyAutoSize();
}

void TNWButton::WriteProperties(PropertyBag& bag) const
{
    // Defaults are left out: AutoSize false, Enabled true, empty pictures and DefaultCaption.
    if (autoSize_) {
        bag.WriteProperty(kAutoSize, true);
    }
    if (!enabled_) {
        bag.WriteProperty(kEnabled, false);
    }
    writePicture(bag, kDownPicture, downPicture_);
    // A Reduced button never writes OnPicture.
    if (kind_ == Kind::Full) {
        writePicture(bag, kOnPicture, onPicture_);
    }
    writePicture(bag, kUpPicture, upPicture_);
    writePicture(bag, kDisablePicture, disablePicture_);
    if (caption_ != DefaultCaption) {
        bag.WriteProperty(kCaption, caption_);
    }
}

void TNWButton::ReadProperties(const PropertyBag& bag)
{
    // A property that is not stored (or stored as a value of another kind) has its default: the
    // writer leaves out every property equal to its default.
    autoSize_ = readValue<bool>(bag, kAutoSize).value_or(false);
    enabled_ = readValue<bool>(bag, kEnabled).value_or(true); // the caption colour stays as it is
    caption_ = readValue<QString>(bag, kCaption).value_or(DefaultCaption);
    setAccessibleName(caption_);
    downPicture_ = readValue<Picture>(bag, kDownPicture).value_or(Picture{});
    if (kind_ == Kind::Full) {
        onPicture_ = readValue<Picture>(bag, kOnPicture).value_or(Picture{});
    }
    upPicture_ = readValue<Picture>(bag, kUpPicture).value_or(Picture{});
    disablePicture_ = readValue<Picture>(bag, kDisablePicture).value_or(Picture{});
    // Caption and up picture feed sizeHint, hence updateGeometry. Reading emits no
    // propertyChanged.
    updateGeometry();
    applyAutoSize();
}

Picture TNWButton::chosenPicture() const
{
    // A button disabled by its own flag or by Qt shows the disable picture if there is one;
    // otherwise down beats on, and on beats up. A missing picture falls back to up, e.g. hover
    // with no on picture shows up.
    Picture chosen = upPicture_;
    if (!enabled_ || !isEnabled()) {
        if (disablePicture_) {
            chosen = disablePicture_;
        }
    } else {
        if (hover_ && onPicture_) {
            chosen = onPicture_;
        }
        if (pressed_ && downPicture_) {
            chosen = downPicture_;
        }
    }
    return chosen;
}

QColor TNWButton::captionColour() const
{
    // A button disabled by Qt always uses the disabled colour; otherwise the colour SetEnabled
    // chose, or the palette's foreground if SetEnabled was never called.
    if (!isEnabled())
        return QColor::fromRgb(DisabledCaptionColour);
    return captionColour_ ? *captionColour_ : palette().color(foregroundRole());
}

QPoint TNWButton::captionOrigin() const
{
    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(caption_);
    const int textHeight = metrics.height();
    // Integer centring: width 88, text width 40, height 25 and text height 15 give (24, 5).
    return {(width() - textWidth) / 2, (height() - textHeight) / 2};
}

QSize TNWButton::sizeHint() const
{
    // With an up picture the hint is that picture's size; otherwise the caption's width plus 24
    // and the font's height plus 10.
    if (upPicture_) {
        return pictureSize(upPicture_);
    }
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(caption_) + 24, metrics.height() + 10};
}

void TNWButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const Picture picture = chosenPicture();
    const QPoint origin = captionOrigin();
    if (picture) {
        painter.drawPixmap(QPoint(0, 0), *picture);
    }
    painter.setFont(font());
    painter.setPen(captionColour());
    // drawText takes a baseline, so the ascent is added to the top of the text box.
    painter.drawText(origin.x(), origin.y() + QFontMetrics(font()).ascent(), caption_);
}

void TNWButton::mousePressEvent(QMouseEvent* event)
{
    // Any button press shows the down picture, but only a left press can lead to Click; a right
    // press followed by a left release does not click.
    leftPressInside_ = event->button() == Qt::LeftButton;
    if (downPicture_) {
        pressed_ = true;
        hover_ = false;
        update();
    }
    event->accept();
}

void TNWButton::mouseReleaseEvent(QMouseEvent* event)
{
    // Visual state is restored only when an up picture exists; a Full button then goes straight to
    // the hover state.
    if (upPicture_) {
        pressed_ = false;
        if (kind_ == Kind::Full) {
            hover_ = true;
        }
        update();
    }
    // A click needs a left press followed by a left release inside the button's rectangle, so
    // releasing outside cancels it.
    const bool click = leftPressInside_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton) {
        leftPressInside_ = false;
    }
    event->accept();
    if (click && enabled_) {
        emit Click(); // last: the host may close its window from here
    }
}

void TNWButton::mouseMoveEvent(QMouseEvent* event)
{
    // The first move over a button with an on picture switches to hover. Moves never clear hover;
    // only a press, NormalImage and losing focus do.
    if (kind_ == Kind::Full && onPicture_ && !hover_) {
        hover_ = true;
        update();
    }
    event->accept();
}

void TNWButton::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    // Losing focus resets pressed and hover on a Full button.
    if (kind_ == Kind::Full) {
        pressed_ = false;
        hover_ = false;
        update();
    }
}

void TNWButton::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // So an auto-sized button takes its up picture's size each time it is shown.
    applyAutoSize();
}

void TNWButton::applyAutoSize()
{
    // Without AutoSize or an up picture the size stays and the button only repaints.
    if (autoSize_ && upPicture_) {
        resize(pictureSize(upPicture_));
    }
    update();
}

void TNWButton::markChanged(const QString& name)
{
    emit propertyChanged(name);
}

// The Reduced kind has no mouse tracking, and its on picture stays unset.
UpdateButton::UpdateButton(QWidget* parent) : TNWButton(Kind::Reduced, parent) {}

} // namespace quillo::ui
