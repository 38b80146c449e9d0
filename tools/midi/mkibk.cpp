// mkibk: writes a Creative IBK bank from a text table of 128 instruments, one a line: a name
// of up to 8 characters and the 11 register bytes of the record in hex ('#' starts a comment).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/cli.h"

namespace {

// Converts a text table into an IBK bank: a 4-byte signature, 128 records of 16 bytes, then 128
// names of 9 bytes, 3204 bytes in all. Names and records are gathered in parallel, so the position
// in the table is the instrument's number in both parts. The output file is opened after the whole
// table has passed its checks, so a bad table leaves an existing bank alone.
const ToolCli cli = {"mkibk",
                     "usage: mkibk BANK.txt OUT.IBK\n"
                     "  writes a Creative IBK bank from a table of 128 instruments, one a line:\n"
                     "  a name of up to 8 characters and 11 register bytes in hex\n"};

}  // namespace

int main(int argc, char** argv) {
    if (int status = tool_arguments(cli, &argc, argv); status >= 0) return status;
    if (argc != 3) return tool_usage_error(cli, "needs a bank table and an output file");
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "mkibk: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<std::string> names;
    std::vector<unsigned char> records;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Without a '#' find gives npos, and substr then keeps the whole line. Blank and comment
        // lines still count in number, so messages match the editor.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string name;
        if (!(words >> name)) continue;
        if (name.size() > 8) {
            std::fprintf(stderr, "mkibk: line %d: name longer than 8 characters\n", number);
            return 1;
        }
        // The table supplies 11 bytes; the other five of the record stay zero.
        unsigned char record[16] = {};
        for (int i = 0; i < 11; ++i) {
            std::string hex;
            char* end = nullptr;
            // The comma makes strtol set end before it is tested, so a word with trailing letters
            // such as "1G" is refused. The first test also catches a line with too few words.
            if (!(words >> hex) || (std::strtol(hex.c_str(), &end, 16), *end != 0) ||
                std::strtol(hex.c_str(), nullptr, 16) > 255) {
                std::fprintf(stderr, "mkibk: line %d: needs 11 hex bytes\n", number);
                return 1;
            }
            record[i] = static_cast<unsigned char>(std::strtol(hex.c_str(), nullptr, 16));
        }
        names.push_back(name);
        records.insert(records.end(), record, record + 16);
    }
    if (names.size() != 128) {
        std::fprintf(stderr, "mkibk: %zu instruments, a bank has 128\n", names.size());
        return 1;
    }
    std::vector<unsigned char> out = {'I', 'B', 'K', 0x1A};
    out.insert(out.end(), records.begin(), records.end());
    for (const std::string& name : names) {
        // Nine zeroed bytes leave a terminating zero even after a name of 8 characters.
        char field[9] = {};
        std::memcpy(field, name.data(), name.size());
        out.insert(out.end(), field, field + 9);
    }
    std::FILE* f = std::fopen(argv[2], "wb");
    // fclose is part of the test because buffered bytes may fail to be written only then.
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "mkibk: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
