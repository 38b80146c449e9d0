// True-colour pictures to 256 colours with dithering (libimagequant), for the importer and
// the demo picture generator.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/fgi/pcx.h"

using Rgb8 = std::array<std::uint8_t, 3>;

// rgba: width * height * 4 bytes. The palette always holds the fixed colours; entries the
// quantiser leaves unused are black, and entry 0 is the darkest.
bool quantize_rgba(const std::uint8_t* rgba, int width, int height, const std::vector<Rgb8>& fixed,
                   float dithering, PcxImage* out, std::string* error);
