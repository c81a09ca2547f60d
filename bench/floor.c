/* The floor: the least work any tool can do for the benchmark's jobs with libjpeg-turbo, the
 * JPEG codec libvips, Pillow and ImageMagick all use here. No image library, no colour
 * handling, no threads inside a process: read the file, decode it once into one RGB buffer,
 * encode straight from that buffer at quality 100 with no chroma subsampling (4:4:4), write.
 *
 *   split:   decode the whole spread, encode the left and the right half (two files)
 *   shrink2: decode at half size (libjpeg's DCT scaling), encode that (one file)
 *   crop:    cut both halves from the compressed data with one TurboJPEG tjTransform call,
 *            no decoding at all: the least work for a lossless split (two files)
 *   gridcrop: the same at the block edge nearest the middle (the lower one on a tie), for
 *            spreads whose middle falls inside a block
 *   optcrop: the pages of gridcrop with Huffman tables optimised for each (jpegtran's
 *            -optimize), through libjpeg's coefficient API: the coefficients read once, the
 *            left page written from them, the right page's blocks copied out and written
 *
 * usage: floor split|shrink2|crop|gridcrop|optcrop PROCESSES OUTDIR FILE...
 * With PROCESSES > 1 it forks that many copies, each taking every PROCESSES-th file, so the
 * floor for two cores is measured rather than assumed to be half the one-core figure.
 */
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jpeglib.h>
#include <turbojpeg.h>

static unsigned char* readFile(const char* path, unsigned long* size)
{
    FILE* file = fopen(path, "rb");
    if (!file) {
        perror(path);
        exit(1);
    }
    fseek(file, 0, SEEK_END);
    *size = (unsigned long)ftell(file);
    fseek(file, 0, SEEK_SET);
    unsigned char* bytes = malloc(*size);
    if (fread(bytes, 1, *size, file) != *size) {
        perror(path);
        exit(1);
    }
    fclose(file);
    return bytes;
}

/* Decodes a JPEG file into a new RGB buffer, at 1/scale size. */
static unsigned char* decode(const char* path, int scale, int* width, int* height)
{
    unsigned long size = 0;
    unsigned char* bytes = readFile(path, &size);
    struct jpeg_decompress_struct cinfo;
    struct jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes, size);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    cinfo.scale_num = 1;
    cinfo.scale_denom = (unsigned)scale;
    jpeg_start_decompress(&cinfo);
    *width = (int)cinfo.output_width;
    *height = (int)cinfo.output_height;
    const size_t stride = (size_t)*width * 3;
    unsigned char* pixels = malloc(stride * (size_t)*height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    free(bytes);
    return pixels;
}

/* Encodes the columns [left, left + width) of an RGB buffer and writes them to path. */
static void encode(const char* path, const unsigned char* pixels, int stride, int left,
                   int width, int height)
{
    struct jpeg_compress_struct cinfo;
    struct jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = NULL;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = (JDIMENSION)width;
    cinfo.image_height = (JDIMENSION)height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    for (int c = 0; c < 3; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = (JSAMPROW)(pixels + (size_t)stride * cinfo.next_scanline + (size_t)left * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    FILE* file = fopen(path, "wb");
    if (!file || fwrite(out, 1, outSize, file) != outSize || fclose(file) != 0) {
        perror(path);
        exit(1);
    }
    free(out);
}

static void writeFile(const char* path, const unsigned char* bytes, unsigned long size)
{
    FILE* file = fopen(path, "wb");
    if (!file || fwrite(bytes, 1, size, file) != size || fclose(file) != 0) {
        perror(path);
        exit(1);
    }
}

/* The block edge nearest the middle, the lower one on a tie. */
static int gridColumn(int width, int block)
{
    const int below = width / 2 / block * block;
    const int above = below + block;
    if (below > 0 && (above >= width || width - 2 * below <= 2 * above - width))
        return below;
    return above;
}

static void pagePath(char* path, size_t size, const char* outdir, const char* name, char page)
{
    snprintf(path, size, "%s/%s%c.jpg", outdir, name, page);
}

/* The pages of gridcrop, each with Huffman tables of its own, from one read of the file. */
static void optimisedCrop(const char* outdir, const char* name, const char* input)
{
    unsigned long size = 0;
    unsigned char* bytes = readFile(input, &size);
    struct jpeg_decompress_struct in;
    struct jpeg_compress_struct out;
    struct jpeg_error_mgr inErrors, outErrors;
    in.err = jpeg_std_error(&inErrors);
    out.err = jpeg_std_error(&outErrors);
    jpeg_create_decompress(&in);
    jpeg_create_compress(&out);
    jpeg_mem_src(&in, bytes, size);
    jpeg_read_header(&in, TRUE);
    const int width = (int)in.image_width;
    const int cut = gridColumn(width, in.max_h_samp_factor * DCTSIZE);
    jvirt_barray_ptr right[MAX_COMPONENTS];
    for (int c = 0; c < in.num_components; ++c) {
        const jpeg_component_info* component = &in.comp_info[c];
        const JDIMENSION columns = (JDIMENSION)component->width_in_blocks -
                                   (JDIMENSION)(cut * component->h_samp_factor / (in.max_h_samp_factor * DCTSIZE));
        right[c] = (*in.mem->request_virt_barray)(
            (j_common_ptr)&in, JPOOL_IMAGE, TRUE,
            (columns + component->h_samp_factor - 1) / component->h_samp_factor * component->h_samp_factor,
            (component->height_in_blocks + component->v_samp_factor - 1) / component->v_samp_factor *
                component->v_samp_factor,
            (JDIMENSION)component->v_samp_factor);
    }
    jvirt_barray_ptr* whole = jpeg_read_coefficients(&in);
    for (int page = 0; page < 2; ++page) {
        if (page == 1) {
            for (int c = 0; c < in.num_components; ++c) {
                const jpeg_component_info* component = &in.comp_info[c];
                const JDIMENSION first = (JDIMENSION)(cut * component->h_samp_factor /
                                                      (in.max_h_samp_factor * DCTSIZE));
                for (JDIMENSION row = 0; row < component->height_in_blocks; ++row) {
                    JBLOCKARRAY from = (*in.mem->access_virt_barray)((j_common_ptr)&in, whole[c], row, 1, FALSE);
                    JBLOCKARRAY to = (*in.mem->access_virt_barray)((j_common_ptr)&in, right[c], row, 1, TRUE);
                    memcpy(to[0], from[0] + first, (component->width_in_blocks - first) * sizeof(JBLOCK));
                }
            }
        }
        unsigned char* page_bytes = NULL;
        unsigned long page_size = 0;
        jpeg_copy_critical_parameters(&in, &out);
        out.image_width = (JDIMENSION)(page == 0 ? cut : width - cut);
        out.optimize_coding = TRUE;
        jpeg_mem_dest(&out, &page_bytes, &page_size);
        jpeg_write_coefficients(&out, page == 0 ? whole : right);
        jpeg_finish_compress(&out);
        char path[4096];
        pagePath(path, sizeof path, outdir, name, page == 0 ? 'a' : 'b');
        writeFile(path, page_bytes, page_size);
        free(page_bytes);
    }
    jpeg_finish_decompress(&in);
    jpeg_destroy_compress(&out);
    jpeg_destroy_decompress(&in);
    free(bytes);
}

/* Both halves cut from the compressed data; the right half must start on the block grid
 * (crop), or the cut moves to the block edge nearest the middle (onGrid). */
static void crop(const char* outdir, const char* name, const char* input, int onGrid)
{
    unsigned long size = 0;
    unsigned char* bytes = readFile(input, &size);
    tjhandle handle = tjInitTransform();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(handle, bytes, size, &width, &height, &subsampling, &colourspace) != 0) {
        fprintf(stderr, "%s: %s\n", input, tjGetErrorStr2(handle));
        exit(1);
    }
    const int half = width / 2;
    tjtransform transforms[2];
    memset(transforms, 0, sizeof transforms);
    if (onGrid) {
        const int cut = gridColumn(width, tjMCUWidth[subsampling]);
        transforms[0].r = (tjregion){0, 0, cut, height};
        transforms[1].r = (tjregion){cut, 0, width - cut, height};
    } else {
        transforms[0].r = (tjregion){0, 0, half, height};
        transforms[1].r = (tjregion){width - half, 0, half, height};
    }
    transforms[0].options = transforms[1].options = TJXOPT_CROP | TJXOPT_COPYNONE;
    unsigned char* out[2] = {NULL, NULL};
    unsigned long outSize[2] = {0, 0};
    if (tjTransform(handle, bytes, size, 2, out, outSize, transforms, 0) != 0) {
        fprintf(stderr, "%s: %s\n", input, tjGetErrorStr2(handle));
        exit(1);
    }
    char path[4096];
    snprintf(path, sizeof path, "%s/%sa.jpg", outdir, name);
    writeFile(path, out[0], outSize[0]);
    snprintf(path, sizeof path, "%s/%sb.jpg", outdir, name);
    writeFile(path, out[1], outSize[1]);
    tjFree(out[0]);
    tjFree(out[1]);
    tjDestroy(handle);
    free(bytes);
}

static void convert(const char* mode, const char* outdir, const char* input)
{
    const char* name = strrchr(input, '/') ? strrchr(input, '/') + 1 : input;
    char path[4096];
    int width = 0, height = 0;
    if (strcmp(mode, "crop") == 0 || strcmp(mode, "gridcrop") == 0) {
        crop(outdir, name, input, strcmp(mode, "gridcrop") == 0);
    } else if (strcmp(mode, "optcrop") == 0) {
        optimisedCrop(outdir, name, input);
    } else if (strcmp(mode, "split") == 0) {
        unsigned char* pixels = decode(input, 1, &width, &height);
        const int half = width / 2;
        snprintf(path, sizeof path, "%s/%sa.jpg", outdir, name);
        encode(path, pixels, width * 3, 0, half, height);
        snprintf(path, sizeof path, "%s/%sb.jpg", outdir, name);
        encode(path, pixels, width * 3, width - half, half, height);
        free(pixels);
    } else {
        unsigned char* pixels = decode(input, 2, &width, &height);
        snprintf(path, sizeof path, "%s/%s", outdir, name);
        encode(path, pixels, width * 3, 0, width, height);
        free(pixels);
    }
}

int main(int argc, char** argv)
{
    if (argc < 5 || (strcmp(argv[1], "split") != 0 && strcmp(argv[1], "shrink2") != 0 &&
                     strcmp(argv[1], "crop") != 0 && strcmp(argv[1], "gridcrop") != 0 &&
                     strcmp(argv[1], "optcrop") != 0)) {
        fprintf(stderr, "usage: floor split|shrink2|crop|gridcrop|optcrop PROCESSES OUTDIR FILE...\n");
        return 2;
    }
    /* Freed buffers are kept for the next image rather than returned to the system and
     * faulted in again, as korvane-cli does: on this machine that alone is most of the time
     * of a lossless cut. */
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
    const int processes = atoi(argv[2]);
    const int first = 4, count = argc - first;
    for (int p = 1; p < processes; ++p) {
        if (fork() == 0) {
            for (int i = p; i < count; i += processes)
                convert(argv[1], argv[3], argv[first + i]);
            return 0;
        }
    }
    for (int i = 0; i < count; i += processes)
        convert(argv[1], argv[3], argv[first + i]);
    int status = 0, failed = 0;
    while (wait(&status) > 0)
        failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    return failed;
}
