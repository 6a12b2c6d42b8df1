// Reading a picture that the user names: one bounded read of a regular file,
// the format guessed from the content, and decoding of the first frame with
// its size checked from the header before any pixel is allocated.
#pragma once

#include "gui/gui_shell.h"
#include "result/result.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tolvenar::pictures {

inline constexpr int MAX_PICTURE_SIDE = 16'384;
inline constexpr std::uint64_t MAX_DECODE_BYTES = 536'870'912;

struct DecodeLimits {
    int max_width = MAX_PICTURE_SIDE;
    int max_height = MAX_PICTURE_SIDE;
    std::uint64_t max_bytes = MAX_DECODE_BYTES;  // of decoded RGBA pixels
};

enum class PictureFailure : std::uint8_t {
    NotAFile,    // a folder, a pipe, a device
    FileTooBig,  // more bytes than the caller accepts
    System,      // the operating system's text in `detail`
    TooLarge,    // more pixels than the limits allow
    Unreadable,  // not a picture, or a broken one; the decoder's text in `detail`
};

struct PictureError {
    PictureFailure failure = PictureFailure::Unreadable;
    std::string detail;
};

// The whole file, through platform::read_whole_file: never blocks on a pipe
// or a device, never reads past max_file_bytes, refuses a file that grows.
Result<std::vector<std::uint8_t>, PictureError> read_picture_file(const std::filesystem::path& path,
                                                                   std::size_t max_file_bytes);

// PNG, JPEG, GIF, BMP or WebP, guessed from the bytes; the first frame of an
// animation, as straight RGBA.
Result<gui::Picture, PictureError> decode_picture(std::span<const std::uint8_t> bytes,
                                                  const DecodeLimits& limits = {});

// read_picture_file, then decode_picture.
Result<gui::Picture, PictureError> load_picture_file(const std::filesystem::path& path, std::size_t max_file_bytes,
                                                     const DecodeLimits& limits = {});

bool starts_with_jpeg_magic(std::span<const std::uint8_t> bytes);
bool starts_with_gif_magic(std::span<const std::uint8_t> bytes);

}  // namespace tolvenar::pictures
