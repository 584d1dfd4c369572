// Draws the wizard's pictures at build time: the program icon, the
// watermark of the two exterior pages (164 x 314) and the header picture of
// the interior pages (49 x 49). All three show the same emblem, a database
// whose rows flow into a worksheet.
//
//   qvl_picgen OUT.cpp ICON_DIR
//
// writes OUT.cpp with the PNG bytes of the three pictures (the program
// embeds them) and ICON_DIR/tablyra-<size>.png for the desktop icon theme.
// Only shapes and gradients are drawn, so no font or display is needed.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>
#include <string>

namespace {

const QColor ink(0x12, 0x3a, 0x5c);
const QColor db_dark(0x1f, 0x5f, 0x9e);
const QColor db_light(0x4d, 0x9c, 0xe3);
const QColor db_top(0x9c, 0xcd, 0xf6);
const QColor sheet_green(0x1d, 0x87, 0x4a);
const QColor sheet_green_light(0x5c, 0xb8, 0x7d);
const QColor grid_line(0xc4, 0xd2, 0xc9);
const QColor arrow_orange(0xf0, 0x8c, 0x1a);

// A database drum in the box r (width w, height h).
void draw_database(QPainter& p, const QRectF& r)
{
    const qreal rim = r.width() * 0.16; // height of the elliptic ends
    QLinearGradient body(r.topLeft(), r.topRight());
    body.setColorAt(0.0, db_dark);
    body.setColorAt(0.55, db_light);
    body.setColorAt(1.0, db_dark);

    QPainterPath drum;
    drum.moveTo(r.left(), r.top() + rim);
    drum.lineTo(r.left(), r.bottom() - rim);
    drum.arcTo(QRectF(r.left(), r.bottom() - 2 * rim, r.width(), 2 * rim), 180, 180);
    drum.lineTo(r.right(), r.top() + rim);
    drum.arcTo(QRectF(r.left(), r.top(), r.width(), 2 * rim), 0, -180);
    drum.closeSubpath();
    p.setPen(QPen(ink, r.width() * 0.03));
    p.setBrush(body);
    p.drawPath(drum);

    // Two bands that make the drum read as stacked disks.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 150), r.width() * 0.025));
    for (int band = 1; band <= 2; ++band) {
        const qreal y = r.top() + rim + (r.height() - 2 * rim) * band / 3.0;
        p.drawArc(QRectF(r.left(), y - rim, r.width(), 2 * rim), 180 * 16, 180 * 16);
    }

    QRadialGradient top(r.center().x(), r.top() + rim, r.width() * 0.6);
    top.setColorAt(0.0, Qt::white);
    top.setColorAt(1.0, db_top);
    p.setPen(QPen(ink, r.width() * 0.03));
    p.setBrush(top);
    p.drawEllipse(QRectF(r.left(), r.top(), r.width(), 2 * rim));
}

// A worksheet: a white page with a green header row and a cell grid.
void draw_sheet(QPainter& p, const QRectF& r)
{
    const qreal radius = r.width() * 0.06;
    // Shadow.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 60));
    p.drawRoundedRect(r.translated(r.width() * 0.04, r.width() * 0.05), radius, radius);

    p.setPen(QPen(ink, r.width() * 0.025));
    p.setBrush(Qt::white);
    p.drawRoundedRect(r, radius, radius);

    const int columns = 3;
    const int rows = 5;
    const QRectF grid = r.adjusted(r.width() * 0.08, r.height() * 0.08, -r.width() * 0.08, -r.height() * 0.08);
    const qreal row_h = grid.height() / rows;
    QLinearGradient header(grid.topLeft(), grid.bottomLeft());
    header.setColorAt(0.0, sheet_green_light);
    header.setColorAt(0.2, sheet_green);
    p.setPen(Qt::NoPen);
    p.setBrush(sheet_green);
    p.drawRect(QRectF(grid.left(), grid.top(), grid.width(), row_h));

    p.setPen(QPen(grid_line, qMax<qreal>(1.0, r.width() * 0.015)));
    for (int row = 2; row <= rows; ++row) {
        const qreal y = grid.top() + row * row_h;
        p.drawLine(QPointF(grid.left(), y), QPointF(grid.right(), y));
    }
    for (int column = 1; column < columns; ++column) {
        const qreal x = grid.left() + grid.width() * column / columns;
        p.drawLine(QPointF(x, grid.top() + row_h), QPointF(x, grid.bottom()));
    }
    // Values in the first cells, as short bars.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x7a, 0x8c, 0x99));
    for (int row = 1; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            const qreal cell_w = grid.width() / columns;
            const qreal bar = cell_w * (0.35 + 0.1 * ((row + column) % 3));
            p.drawRect(QRectF(grid.left() + column * cell_w + cell_w * 0.15, grid.top() + row * row_h + row_h * 0.38,
                              bar, row_h * 0.24));
        }
}

// A curved arrow from a to b.
void draw_arrow(QPainter& p, const QPointF& a, const QPointF& b, qreal width)
{
    QPainterPath path(a);
    const QPointF control(a.x() + (b.x() - a.x()) * 0.1, b.y());
    path.quadTo(control, b - QPointF(width * 1.2, 0));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(arrow_orange, width, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(path);
    QPolygonF head;
    head << b << b + QPointF(-width * 2.2, -width * 1.5) << b + QPointF(-width * 2.2, width * 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(arrow_orange);
    p.drawPolygon(head);
}

// The emblem in a square box.
void draw_emblem(QPainter& p, const QRectF& box)
{
    const qreal s = box.width();
    draw_sheet(p, QRectF(box.left() + s * 0.38, box.top() + s * 0.30, s * 0.58, s * 0.64));
    draw_database(p, QRectF(box.left() + s * 0.05, box.top() + s * 0.05, s * 0.36, s * 0.50));
    draw_arrow(p, QPointF(box.left() + s * 0.23, box.top() + s * 0.60),
               QPointF(box.left() + s * 0.42, box.top() + s * 0.80), s * 0.045);
}

QImage icon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    draw_emblem(p, QRectF(0, 0, size, size));
    return image;
}

QImage watermark()
{
    const int w = 164;
    const int h = 314;
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0.0, QColor(0x0d, 0x3b, 0x66));
    sky.setColorAt(1.0, QColor(0x1a, 0x7a, 0xa8));
    p.fillRect(image.rect(), sky);

    // A faint sheet grid over the whole picture.
    p.setPen(QPen(QColor(255, 255, 255, 22), 1));
    for (int x = 12; x < w; x += 28)
        p.drawLine(x, 0, x, h);
    for (int y = 10; y < h; y += 14)
        p.drawLine(0, y, w, y);

    // A soft light behind the emblem.
    QRadialGradient glow(w / 2.0, 118, 90);
    glow.setColorAt(0.0, QColor(255, 255, 255, 70));
    glow.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(QPointF(w / 2.0, 118), 90, 90);

    draw_emblem(p, QRectF(17, 48, 130, 130));

    // Rows flowing down from the emblem, fading out.
    for (int i = 0; i < 6; ++i) {
        const int alpha = 110 - i * 16;
        p.setBrush(QColor(255, 255, 255, alpha));
        const qreal y = 206 + i * 16;
        p.drawRoundedRect(QRectF(30, y, 104, 8), 3, 3);
        p.setBrush(QColor(0x5c, 0xb8, 0x7d, alpha + 40));
        p.drawRoundedRect(QRectF(30, y, 22, 8), 3, 3);
    }
    return image;
}

QImage header()
{
    // Drawn large and scaled down, so that the small picture stays smooth.
    return icon(196).scaled(49, 49, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void write_array(std::FILE* out, const char* name, const QByteArray& bytes)
{
    std::fprintf(out, "extern const unsigned char %s[] = {", name);
    for (int i = 0; i < bytes.size(); ++i)
        std::fprintf(out, "%s%u,", i % 20 == 0 ? "\n    " : "", static_cast<unsigned char>(bytes[i]));
    std::fprintf(out, "\n};\nextern const std::size_t %s_size = %d;\n\n", name, static_cast<int>(bytes.size()));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: qvl_picgen OUT.cpp ICON_DIR\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "// Generated by qvl_picgen: the wizard's pictures as PNG bytes.\n#include <cstddef>\n\n");
    write_array(out, "qvl_pic_icon", png(icon(256)));
    write_array(out, "qvl_pic_watermark", png(watermark()));
    write_array(out, "qvl_pic_header", png(header()));
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        const std::string path = std::string(argv[2]) + "/tablyra-" + std::to_string(size) + ".png";
        const QImage image =
            size >= 64 ? icon(size) : icon(256).scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (!image.save(QString::fromStdString(path), "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
