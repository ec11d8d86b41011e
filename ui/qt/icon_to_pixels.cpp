// Build-time tool: reads the program's icon file with the toolkit's own image reader and writes
// its pictures as premultiplied 32-bit ARGB pixels, the form a window's pixmap holds, into a
// header, so that the program gives its window the icon without decoding a PNG or loading an
// image-format plugin at start.
//
// usage: icon_to_pixels ICON_FILE HEADER
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QList>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// The icon file's pictures, in the file's order. Two of one size would leave the toolkit to pick
// one by its own rule: the program's icon holds each size once.
QList<QImage> pictures(const QString& file, QString& why) {
    QImageReader reader(file);
    QList<QImage> kept;
    for (bool more = true; more; more = reader.jumpToNextImage()) {
        const QImage image = reader.read();
        if (image.isNull())
            break;
        for (const QImage& k : kept)
            if (k.size() == image.size()) {
                why = QStringLiteral("two pictures of %1 x %2").arg(k.width()).arg(k.height());
                return {};
            }
        kept.append(image);
    }
    if (kept.isEmpty())
        why = reader.errorString();
    return kept;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: icon_to_pixels ICON_FILE HEADER\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    const QString file = QFile::decodeName(argv[1]);
    QString why;
    const QList<QImage> images = pictures(file, why);
    if (images.isEmpty()) {
        std::fprintf(stderr, "icon_to_pixels: %s: %s\n", argv[1], why.toLocal8Bit().constData());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << "// Made by icon_to_pixels from " << argv[1] << " at build time.\n"
        << "#pragma once\n\n#include <cstdint>\n\nnamespace window_icon_pixels {\n\n";
    for (int i = 0; i < images.size(); ++i) {
        const QImage image = images[i].convertToFormat(QImage::Format_ARGB32_Premultiplied);
        out << "inline constexpr std::uint32_t picture_" << i << "[] = {";
        char word[32];
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                std::snprintf(word, sizeof word, "%s0x%08X", (x % 8) ? ", " : ",\n    ",
                              static_cast<unsigned>(line[x]));
                out << (y == 0 && x == 0 ? word + 1 : word);
            }
        }
        out << "};\n";
    }
    out << "\nstruct Picture {\n    int width;\n    int height;\n    const std::uint32_t* "
           "argb;\n};\n\n"
        << "inline constexpr Picture pictures[] = {\n";
    for (int i = 0; i < images.size(); ++i)
        out << "    {" << images[i].width() << ", " << images[i].height() << ", picture_" << i
            << "},\n";
    out << "};\n\n} // namespace window_icon_pixels\n";
    out.close();
    if (!out) {
        std::fprintf(stderr, "icon_to_pixels: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
