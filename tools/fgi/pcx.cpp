// PCX writer for the tools, and the whole-picture reader over the board's own decoder.
#include "tools/fgi/pcx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imagelib/pcx.h"
#include "platform/files.h"

namespace {

void put16(std::vector<std::uint8_t>& out, std::size_t at, int value) {
    out[at] = std::uint8_t(value & 0xFF);
    out[at + 1] = std::uint8_t((value >> 8) & 0xFF);
}

}  // namespace

std::vector<std::uint8_t> pcx_encode(const PcxImage& image) {
    const int w = image.width;
    const int h = image.height;
    const int line_bytes = (w + 1) / 2 * 2;  // scan lines hold an even number of bytes
    std::vector<std::uint8_t> out(128, 0);
    out[0] = 0x0A;
    out[1] = 5;
    out[2] = 1;  // run-length coded
    out[3] = 8;
    put16(out, 4, 0);
    put16(out, 6, 0);
    put16(out, 8, w - 1);
    put16(out, 10, h - 1);
    put16(out, 12, 72);
    put16(out, 14, 72);
    out[65] = 1;
    put16(out, 66, line_bytes);
    put16(out, 68, 1);  // colour palette
    put16(out, 70, w);
    put16(out, 72, h);

    std::vector<std::uint8_t> line(std::size_t(line_bytes), 0);
    for (int y = 0; y < h; ++y) {
        std::copy_n(image.pixels.begin() + std::ptrdiff_t(y) * w, w, line.begin());
        int i = 0;
        while (i < line_bytes) {
            std::uint8_t v = line[std::size_t(i)];
            int run = 1;
            while (i + run < line_bytes && run < 63 && line[std::size_t(i + run)] == v) ++run;
            if (run > 1 || v >= 0xC0) {
                out.push_back(std::uint8_t(0xC0 | run));
            }
            out.push_back(v);
            i += run;
        }
    }
    out.push_back(0x0C);
    out.insert(out.end(), image.palette.begin(), image.palette.end());
    return out;
}

bool pcx_info(const std::uint8_t* data, std::size_t size, int* width, int* height, int* version) {
    PcxHeader header;
    if (pcx_read_header(data, size, &header) == PcxHeaderResult::not_pcx) return false;
    *version = header.version;
    *width = header.width;
    *height = header.height;
    return true;
}

bool pcx_decode(const std::uint8_t* data, std::size_t size, PcxImage* image, std::string* error,
                std::size_t max_pixels) {
    PcxHeader header;
    switch (pcx_read_header(data, size, &header)) {
        case PcxHeaderResult::not_pcx:
            *error = "not a PCX picture";
            return false;
        case PcxHeaderResult::no_picture:
            *error = "PCX header describes no picture";
            return false;
        case PcxHeaderResult::ok:
            break;
    }
    const std::size_t w = std::size_t(header.width);
    const std::size_t h = std::size_t(header.height);
    if (w * h > max_pixels) {
        *error = "PCX picture too large";
        return false;
    }
    image->width = header.width;
    image->height = header.height;
    image->version = header.version;
    image->pixels.assign(w * h, 0);
    image->has_palette = false;
    image->palette.fill(0);

    // The board's own line decoder; here a line cut by the end of the data keeps what it got,
    // and the rows after it stay 0.
    PcxBytes src{ByteCursor(data, size, kPcxHeaderBytes)};
    PcxRun run;
    for (std::size_t y = 0; y < h; ++y) {
        std::uint8_t* row = image->pixels.data() + y * w;
        if (pcx_decode_line(run, src, row, std::uint32_t(w), header.line_bytes) < header.line_bytes)
            break;
    }
    const std::size_t trailer_at =
        size >= std::size_t(kPcxTrailerBytes) ? size - kPcxTrailerBytes : 0;
    if (size >= std::size_t(kPcxHeaderBytes + kPcxTrailerBytes) &&
        pcx_trailer_is_palette(data + trailer_at, kPcxTrailerBytes)) {
        std::copy_n(data + trailer_at + 1, 768, image->palette.begin());
        image->has_palette = true;
    }
    return true;
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes, bool follow_link) {
    // The new bytes go to a file of their own beside the old one and take its name at once: a
    // board that has the old library open goes on reading it whole, never half of each. A name
    // that is a link keeps the link; the file it names is the one replaced.
    std::string target = path;
    char real[PATH_MAX];
    struct stat info {};
    const bool link = lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    if (link && follow_link && realpath(path.c_str(), real) != nullptr) target = real;
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const bool existed = lstat(target.c_str(), &info) == 0;
    // Made with the permissions a new file gets; an existing file's are kept.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = dir + "." + base + "." + std::to_string(getpid()) + "-" + std::to_string(attempt);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    // A file system without permissions (a FAT stick through FUSE) refuses the change: the
    // file is written all the same.
    if ((follow_link || !link) && stat(target.c_str(), &info) == 0) {
        (void)fchmod(fd, info.st_mode & 07777);
    }
    bool ok = true;
    ok = ok && file_write_all(fd, bytes.data(), bytes.size());
    ok = ok && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    if (!ok) {
        const int why = errno;  // what the caller names
        unlink(temp.c_str());
        errno = why;
        return false;
    }
    if (file_rename_over(temp.c_str(), target.c_str())) return true;
    const int why = errno;
    // The temporary file stays only when the old file went and the new one did not take its
    // place: it then holds the only copy of the bytes. Where there was no file of that name,
    // nothing is lost without it.
    if (!existed || access(target.c_str(), F_OK) == 0) unlink(temp.c_str());
    errno = why;
    return false;
}

bool read_file(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error) {
    // Only a plain file: a FIFO would wait for a writer for ever, a device might never end.
    const int fd = file_open_read(path.c_str());
    if (fd < 0) {
        *error = "cannot open " + path + ": " +
                 (errno == ENXIO ? std::string("not a plain file") : std::strerror(errno));
        return false;
    }
    bytes->clear();
    const bool ok = file_read_rest(fd, bytes, bytes->max_size());
    const int read_errno = errno;
    close(fd);
    if (!ok) *error = "cannot read " + path + ": " + std::strerror(read_errno);
    return ok;
}
