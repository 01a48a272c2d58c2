// Saves an RGB image as PNG, encoded by libavcodec: the command line's snapshot and the window's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "playback/frame_exchange.h"

// The PNG file's bytes; nothing, with `error` set, when the image cannot be encoded.
std::optional<std::vector<uint8_t>> EncodePng(const RgbImage& image, std::string& error);

// False with `error` set when the image cannot be encoded or the file cannot be written whole.
bool WritePng(const std::filesystem::path& path, const RgbImage& image, std::string& error);
