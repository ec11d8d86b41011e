#include "ui/qt/window_icon.h"

#include "window_icon_pixels.h"

#include <QImage>
#include <QPixmap>

QIcon window_icon() {
    QIcon icon;
    for (const window_icon_pixels::Picture& p : window_icon_pixels::pictures) {
        // The image only points at the program's pixels; the pixmap copies them once.
        const QImage image(reinterpret_cast<const uchar*>(p.argb), p.width, p.height, p.width * 4,
                           QImage::Format_ARGB32);
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}
