#pragma once
// Picture objects of the family's windows.
//
// A picture is shared and never changed once handed out: whoever holds the pointer may draw it, and
// the same object may sit in several buttons and picture boxes at once. An empty pointer is "no picture".
#include <QPixmap>

#include <memory>

namespace quillo::ui {

using Picture = std::shared_ptr<const QPixmap>;

// Wraps a pixmap into a picture object; a null pixmap gives no picture.
inline Picture makePicture(QPixmap pixmap)
{
    if (pixmap.isNull()) {
        return {};
    }
    return std::make_shared<const QPixmap>(std::move(pixmap));
}

// The picture's size in device-independent pixels; an empty size for no picture.
inline QSize pictureSize(const Picture& picture)
{
    return picture ? picture->deviceIndependentSize().toSize() : QSize();
}

} // namespace quillo::ui
