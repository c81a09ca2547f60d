#include "imaging/exif_block.h"

#include <libexif/exif-data.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <memory>

namespace imaging {
namespace {

struct ExifDataDeleter {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};
using ExifPtr = std::unique_ptr<ExifData, ExifDataDeleter>;

ExifPtr load(std::string_view exif)
{
    if (exif.empty())
        return nullptr;
    ExifPtr data(exif_data_new());
    if (!data)
        return nullptr;
    // A new ExifData has libexif's two default options on (bits 0 and 1): dropping the tags it
    // does not know, and adding or correcting tags to what EXIF requires. Both would change the
    // block; it is kept as it was.
    for (const unsigned option : {1u << 0, 1u << 1})
        exif_data_unset_option(data.get(), static_cast<ExifDataOption>(option));
    exif_data_load_data(data.get(), reinterpret_cast<const unsigned char*>(exif.data()),
                        static_cast<unsigned>(exif.size()));
    return data;
}

ExifEntry* entry(ExifData* data, ExifTag tag, ExifFormat format)
{
    ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_0], tag);
    return e && e->format == format && e->components >= 1 && e->data ? e : nullptr;
}

// The orientation as readers take it: most files store a SHORT, but some writers store a LONG,
// a signed number or the digit as text, and libexif and viewers honour those too.
int orientationOf(ExifData* data)
{
    ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (!e || e->components < 1 || !e->data)
        return 1;
    const ExifByteOrder order = exif_data_get_byte_order(data);
    const std::size_t size = exif_format_get_size(e->format);
    if (size == 0 || e->size < size)
        return 1;
    long value = 0;
    switch (e->format) {
    case EXIF_FORMAT_SHORT: value = exif_get_short(e->data, order); break;
    case EXIF_FORMAT_SSHORT: value = exif_get_sshort(e->data, order); break;
    case EXIF_FORMAT_LONG: value = long(exif_get_long(e->data, order)); break;
    case EXIF_FORMAT_SLONG: value = exif_get_slong(e->data, order); break;
    case EXIF_FORMAT_BYTE: value = e->data[0]; break;
    case EXIF_FORMAT_ASCII: {
        const std::string text(reinterpret_cast<const char*>(e->data), e->size);
        value = std::strtol(text.c_str(), nullptr, 10);
        break;
    }
    default: return 1;
    }
    return value >= 1 && value <= 8 ? int(value) : 1;
}

double rationalAt(ExifData* data, ExifTag tag)
{
    ExifEntry* e = entry(data, tag, EXIF_FORMAT_RATIONAL);
    if (!e)
        return 0;
    const ExifRational r = exif_get_rational(e->data, exif_data_get_byte_order(data));
    return r.denominator ? double(r.numerator) / r.denominator : 0;
}

} // namespace

ExifFacts readExif(std::string_view exif)
{
    ExifFacts facts;
    const ExifPtr data = load(exif);
    if (!data)
        return facts;
    const ExifByteOrder order = exif_data_get_byte_order(data.get());
    facts.orientation = orientationOf(data.get());
    int unit = 2; // the tag's default: inches
    if (ExifEntry* e = entry(data.get(), EXIF_TAG_RESOLUTION_UNIT, EXIF_FORMAT_SHORT))
        unit = exif_get_short(e->data, order);
    facts.xResolution = rationalAt(data.get(), EXIF_TAG_X_RESOLUTION);
    facts.yResolution = rationalAt(data.get(), EXIF_TAG_Y_RESOLUTION);
    if ((unit == 2 || unit == 3) && facts.xResolution > 0 && facts.yResolution > 0)
        facts.resolutionUnit = unit == 2 ? 1 : 2;
    return facts;
}

std::string exifForResult(std::string_view exif, double xScale, double yScale)
{
    const ExifPtr data = load(exif);
    if (!data)
        return {};
    ExifData* d = data.get();
    const ExifByteOrder order = exif_data_get_byte_order(d);
    // libexif allocates with malloc unless told otherwise.
    std::free(d->data);
    d->data = nullptr;
    d->size = 0;
    ExifContent* thumbnailIfd = d->ifd[EXIF_IFD_1];
    while (thumbnailIfd->count > 0)
        exif_content_remove_entry(thumbnailIfd, thumbnailIfd->entries[0]);

    // Whatever form the orientation had, the result's is the standard SHORT 1.
    if (ExifEntry* e = exif_content_get_entry(d->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION)) {
        exif_content_remove_entry(d->ifd[EXIF_IFD_0], e);
        ExifEntry* upright = exif_entry_new();
        exif_content_add_entry(d->ifd[EXIF_IFD_0], upright);
        exif_entry_initialize(upright, EXIF_TAG_ORIENTATION); // SHORT 1
        exif_entry_unref(upright);
    }
    const auto scale = [&](ExifTag tag, double factor) {
        ExifEntry* e = entry(d, tag, EXIF_FORMAT_RATIONAL);
        if (!e || factor == 1)
            return;
        const double value = rationalAt(d, tag) * factor;
        if (value > 0 && value < 1e6)
            exif_set_rational(e->data, order,
                              {static_cast<ExifLong>(std::lround(value * 1000)), 1000});
    };
    scale(EXIF_TAG_X_RESOLUTION, xScale);
    scale(EXIF_TAG_Y_RESOLUTION, yScale);

    unsigned char* bytes = nullptr;
    unsigned int size = 0;
    exif_data_save_data(d, &bytes, &size);
    std::string result(reinterpret_cast<const char*>(bytes), bytes ? size : 0);
    std::free(bytes);
    return result;
}

} // namespace imaging
