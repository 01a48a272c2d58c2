// Saves an RGB image as a PNG file, encoded by libavcodec.
#pragma once

#include <filesystem>
#include <string>

#include "playback/frame_exchange.h"

// False with `error` set when the image cannot be encoded or the file cannot be written whole.
bool WritePng(const std::filesystem::path& path, const RgbImage& image, std::string& error);
