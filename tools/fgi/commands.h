// The two fgi commands that use outside libraries: picture import (SDL2_image, libimagequant)
// and the contact sheet (libpng).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/fgi/library.h"

bool fgi_import(const char* picture_path, const char* pcx_path, std::string* error);
bool fgi_sheet(const std::vector<std::uint8_t>& file, const std::vector<LibEntry>& entries,
               const char* png_path, std::string* error);
