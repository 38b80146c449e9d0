// The fgi commands beyond the library writer: picture import (SDL2_image, libimagequant), the
// contact sheet (libpng), the build of whole directories and the check of a kiosk directory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/fgi/library.h"

// Any picture SDL2_image reads, as the whole file of a 320 x 200, 256-colour PCX. A picture
// that loads but is damaged (a JPEG cut short) is imported, with a warning of what is wrong.
bool fgi_import_picture(const char* picture_path, std::vector<std::uint8_t>* pcx,
                        std::string* error, std::string* warning);
bool fgi_import(const char* picture_path, const char* pcx_path, std::string* error,
                std::string* warning);
bool fgi_sheet(const std::vector<std::uint8_t>& file, const std::vector<LibEntry>& entries,
               const char* png_path, std::string* error);

// fgi build OUT.fgi PATH...: files keep their names; the pictures of directories become
// TALVIR0.PCX, TALVIR1.PCX ... in name order. The exit status.
int fgi_build(const std::vector<std::string>& paths, const std::string& out_path);

// fgi check DIR: one line per item of the kiosk directory, a summary; the exit status.
int fgi_check(const std::string& dir);
