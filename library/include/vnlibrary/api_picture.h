#pragma once
// The library's picture functions: the skin-tone test that the web filter runs on the pictures of a
// page (a picture that shows a large share of skin-coloured pixels counts as obscene), and the
// lookup of a page picture's local copy in the browser's picture store.
//
// Conventions of every function below:
//   - Texts are NUL-terminated CP949 bytes (file names as the file system holds them). A null text
//     counts as an empty one.
//   - The caller owns every argument; the library holds no pointer after the call returns. Output
//     buffers are the caller's, sized by the caller.
//   - Calls may come from several threads of the host at once (the web filter tests a page's
//     pictures on up to four): each check decodes into memory of its own call and shares nothing
//     with another, and the lookups take turns on the picture store's index. No fault reaches the
//     host: a failure inside a function, a damaged or hostile file included, gives that function's
//     failure value, named under "Result"; nothing is shown or logged.
//
// Each function is described in one form:
//   Arguments:  what each argument is;
//   Result:     each value by name;
//   Ownership:  what the library keeps, what the caller keeps;
//   Needs:      what must come first.
#include <cstdint>

#include "vnlibrary/export.h"

namespace vnlib {
// The results of CheckJpgImage and CheckGifImage.
inline constexpr std::int32_t kPictureNotSkin = 0;   // not skin-heavy, too small, or not judged
inline constexpr std::int32_t kPictureSkinSmall = 1; // skin-heavy, at most 30,000 pixels
inline constexpr std::int32_t kPictureSkinLarge = 2; // skin-heavy, more than 30,000 pixels

// The result of FindLocalFile.
inline constexpr std::int32_t kFindLocalFileDone = 1;
} // namespace vnlib

// CheckJpgImage: decodes a JPEG file and judges its share of skin-coloured pixels. A pixel is skin
// when its hue lies from 5 to 40 degrees, its saturation is at least 0.2 and its lightness at least
// 0.25 and below 0.9; a picture is skin-heavy when at least 38 % of its pixels are skin and at
// least 8 of the 36 whole-degree hue bins 5..40 each hold a twentieth of them or more.
// Greyscale, colour, CMYK and YCCK files are read; a file cut short inside its image data is judged
// on the rows it holds. A picture of more than 40 megapixels is decoded at the least reduced scale
// (1/2, 1/4 or 1/8) that brings it within 40 megapixels and judged at that size, its pixel count
// for the result being the reduced one. A file whose decoding would cost too much is refused before
// that work: more than 8,000,000 blocks of 8 x 8 samples (all components), a progressive file of
// more than 1,250,000 blocks, more than 100 scans, scans that pass over more than 10,000,000
// blocks in all, AC refinement scans that walk more than 256,000,000 coefficients in all (each
// scan's blocks times its band's width), or arithmetic coding (whose decoding makes a step for
// nearly every coefficient of every scan, however few bytes the file holds).
//   Arguments:  fileName, the path of the file (its extension is not consulted).
//   Result:     kPictureSkinSmall, skin-heavy with more than 10,000 and at most 30,000 pixels;
//               kPictureSkinLarge, skin-heavy with more than 30,000 pixels;
//               kPictureNotSkin, not skin-heavy, 10,000 pixels or fewer, or not judged: fileName
//               null or empty, no such file, not a JPEG file, damaged, of a kind libjpeg does
//               not decode or of neither 1, 3 nor 4 channels, or refused as above (arithmetic
//               coding included).
//   Ownership:  the picture is decoded into memory of the call and freed before it returns; the
//               file is opened for reading only and closed again.
//   Needs:      nothing.
VNLIB_EXPORT std::int32_t CheckJpgImage(const char* fileName);

// CheckGifImage: reads a GIF file (GIF87a or GIF89a) and judges its picture by the rule of
// CheckJpgImage. The picture is the file's last image at its own width and height, coloured by its
// local colour table, else the global one; the transparent colour reads as black (as white when its
// index lies beyond the table); a pixel whose index lies beyond the table, or any pixel of an image
// without colour table, is no skin. Rows that the
// file's data does not reach are index 0. A last image of more than 40 megapixels is not decoded;
// the images before the last are passed over unmade, whatever size they declare.
//   Arguments:  fileName, the path of the file (its extension is not consulted).
//   Result:     kPictureSkinSmall, kPictureSkinLarge as for CheckJpgImage;
//               kPictureNotSkin, not skin-heavy, 10,000 pixels or fewer, or not judged: fileName
//               null or empty, no such file, not a GIF file ("GIF8" missing), no image, or a
//               last image above 40 megapixels.
//   Ownership:  as CheckJpgImage.
//   Needs:      nothing.
VNLIB_EXPORT std::int32_t CheckGifImage(const char* fileName);

// FindLocalFile: looks a picture's address up in the browser's picture store (the cache of the
// page pictures that the watched browser has shown).
//   Arguments:  url, the picture's address as the page gives it; fileName, the caller's buffer for
//               the full path of the stored copy; size, the buffer's size in bytes.
//   Result:     kFindLocalFileDone, always. When the address is stored and its path with the
//               terminating NUL fits into size bytes, fileName receives it; otherwise (not stored,
//               no store, url or fileName null, size 0 or less, or a path too long) fileName is left
//               as it was: a caller that passes a buffer of zero bytes learns from an empty text that
//               the address was not found.
//   Ownership:  the caller owns fileName; the stored copy stays the store's (the library neither
//               copies nor removes it).
//   Needs:      nothing (without a picture store nothing is found).
VNLIB_EXPORT std::int32_t FindLocalFile(const char* url, char* fileName, std::int32_t size);
