#pragma once
// TNWButton: the push button of the family's windows.
//
// It draws one of four pictures for its state (up, pressed, pointer over it, disabled), prints its
// caption centred over the picture and raises Click. Its Enabled flag (Enabled, SetEnabled) is its
// own: the button keeps reacting to the mouse while it is off, only Click and the choice of picture
// look at it. QWidget::setEnabled is Qt's as for any widget: a widget switched off that way (or
// inside a switched-off window) takes no mouse at all and is drawn as a button that is off.
//
// UpdateButton is the updater's reduced button, the same control without the pointer-over state:
// no OnPicture, no hover, no reaction to pointer moves or to the loss of the focus, no NormalImage.
#include "quillo/ui/picture.h"
#include "quillo/ui/property_bag.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

namespace quillo::ui {

class TNWButton : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE setAutoSize)

public:
    enum class Kind { Full, Reduced };

    static const QString DefaultCaption; // "제목"
    static constexpr QRgb EnabledCaptionColour = 0x000000;
    static constexpr QRgb DisabledCaptionColour = 0xCCCCCC;

    explicit TNWButton(QWidget* parent = nullptr);
    ~TNWButton() override;

    Kind kind() const { return kind_; }

    // Clears the pressed and hover states and repaints.
    void NormalImage();

    // Setting a picture stores it and marks the property changed. Only UpPicture paints (after
    // applying AutoSize); the others show at the next paint. Setting none is allowed.
    Picture DownPicture() const { return downPicture_; }
    void setDownPicture(Picture picture);
    Picture OnPicture() const { return onPicture_; }
    void setOnPicture(Picture picture);
    Picture UpPicture() const { return upPicture_; }
    void setUpPicture(Picture picture);
    Picture DisablePicture() const { return disablePicture_; }
    void setDisablePicture(Picture picture);

    QString Caption() const { return caption_; }
    void setCaption(const QString& caption);

    // Sets the flag and the caption colour (black when on, light grey when off).
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);

    // When on and an up picture is set, the button takes the size of the up picture.
    bool AutoSize() const { return autoSize_; }
    void setAutoSize(bool autoSize);

    // The stored properties: a property equal to its default is not written. Reading ends by
    // applying AutoSize and painting; it sets Enabled without touching the caption colour.
    void WriteProperties(PropertyBag& bag) const;
    void ReadProperties(const PropertyBag& bag);

    // The present state, as the next paint uses it.
    bool isPressed() const { return pressed_; }
    bool isHover() const { return hover_; }
    Picture chosenPicture() const;
    QColor captionColour() const;
    // Where the caption's text box starts: centred in the control, negative when the caption is wider.
    QPoint captionOrigin() const;

    QSize sizeHint() const override;

signals:
    void Click();
    // A stored property was changed (the window that holds the button is then out of date).
    void propertyChanged(const QString& name);

protected:
    TNWButton(Kind kind, QWidget* parent);

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyAutoSize();
    void markChanged(const QString& name);

    Kind kind_;
    Picture upPicture_;
    Picture downPicture_;
    Picture onPicture_;
    Picture disablePicture_;
    QString caption_;
    bool enabled_ = true;
    bool autoSize_ = false;
    bool pressed_ = false;
    bool hover_ = false;
    bool leftPressInside_ = false;
    std::optional<QColor> captionColour_; // none until Enabled is first set: the control's own colour
};

class UpdateButton : public TNWButton {
    Q_OBJECT

public:
    explicit UpdateButton(QWidget* parent = nullptr);

private:
    // Not part of the reduced button.
    using TNWButton::NormalImage;
    using TNWButton::OnPicture;
    using TNWButton::setOnPicture;
};

} // namespace quillo::ui
