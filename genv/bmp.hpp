// BMP files as load_image reads them: the headers, and the run-length encoded
// kinds, which the general decoder does not read.
#ifndef GENV_BMP_HPP
#define GENV_BMP_HPP

#include <cstdint>
#include <vector>

namespace genv {

// What the headers of a BMP file declare.
struct bmp_header {
    int width = 0;
    int height = 0;          // rows; positive also for a picture stored top row first
    bool top_down = false;   // rows stored top row first (a negative height in the file)
    int bits = 0;            // bits a pixel
    std::uint32_t compression = 0;  // 0 plain, 1 run-length 8 bits, 2 run-length 4 bits, 3 bit fields
    std::uint32_t pixels = 0;       // where the pixel data starts
    std::uint32_t header_size = 0;  // of the second header: 12, 40, 56, 108 or 124
    std::uint32_t colours = 0;      // palette entries the file declares (0: as many as the bits allow)
};

// Whether data is a BMP file with headers the decoders know; fills h.
bool read_bmp_header(const std::vector<unsigned char>& data, bmp_header& h);

// Whether every row a plain BMP's header declares lies within the file, so that a cut file or
// a header alone is refused before the decoder makes the picture (134 MB for a 54-byte file).
bool bmp_pixels_present(const std::vector<unsigned char>& data, const bmp_header& h);

// Whether the file is run-length encoded (8 or 4 bits a pixel).
inline bool bmp_run_length(const bmp_header& h) { return h.compression == 1 || h.compression == 2; }

// Decodes a run-length encoded file to RGBA, top row first, into rgba (4 bytes a pixel).
// Pixels the encoding skips stay fully transparent. False for a file that ends before
// its pixels, a run that leaves its row or the picture, or a colour past the palette.
bool decode_bmp_run_length(const std::vector<unsigned char>& data, const bmp_header& h,
                           std::vector<unsigned char>& rgba);

}  // namespace genv

#endif
