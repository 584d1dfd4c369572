// The pictures the program carries, drawn by qvl_picgen at build time.
// Layer wizard; it may use base, model, mysql, xls/cfb, xls, convert and wizard/frame.
#include "wizard/wizard.h"

#include <QImage>

#include <cstddef>

extern const unsigned char qvl_pic_icon[];
extern const std::size_t qvl_pic_icon_size;
extern const unsigned char qvl_pic_watermark[];
extern const std::size_t qvl_pic_watermark_size;
extern const unsigned char qvl_pic_header[];
extern const std::size_t qvl_pic_header_size;

namespace {

QPixmap picture(const unsigned char* bytes, std::size_t size)
{
    return QPixmap::fromImage(QImage::fromData(bytes, static_cast<int>(size), "PNG"));
}

} // namespace

wizard_pictures qvl_load_pictures()
{
    wizard_pictures pictures;
    pictures.icon = QIcon(picture(qvl_pic_icon, qvl_pic_icon_size));
    pictures.watermark = picture(qvl_pic_watermark, qvl_pic_watermark_size);
    pictures.header = picture(qvl_pic_header, qvl_pic_header_size);
    return pictures;
}
