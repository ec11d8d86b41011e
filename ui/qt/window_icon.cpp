#include "ui/qt/window_icon.h"

#include "window_icon_pixels.h"

#include <QImage>
#include <QPixmap>

QIcon window_icon() {
    QIcon icon;
    for (const window_icon_pixels::Picture& p : window_icon_pixels::pictures) {
        // Already in the pixmap's own form, so the pixmap shares the program's pixels: none is
        // converted or copied.
        const QImage image(reinterpret_cast<const uchar*>(p.argb), p.width, p.height, p.width * 4,
                           QImage::Format_ARGB32_Premultiplied);
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}
