// The run driver: command line, library, sound kit, the owner's greeting, the display mode,
// the slide loop with its visitors, and the shutdown with the replay and the trailer.
#include "marvilon/run.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imagelib/fgi.h"
#include "marvilon/getmess.h"
#include "marvilon/options.h"
#include "marvilon/playmidi.h"
#include "marvilon/playvoc.h"
#include "marvilon/random.h"
#include "marvilon/slide.h"
#include "platform/console.h"
#include "platform/fg.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/soundkit.h"
#include "postit/earlier.h"
#include "postit/postit.h"

namespace {

// Names on the command line may be paths, longer than a DOS name: as long as a path Linux opens.
constexpr int name_size = 4096;
constexpr std::int32_t midi_max_bytes = 64000;

unsigned char buffer[20000] = {};  // the image buffer the pictures are read through

run_hook farewell_hook = nullptr;

// Copies arg into a name field when it fits; a name that does not fit is left out rather than
// cut, since a cut name would open another file, and standard error says so. True when copied.
bool take_name(char* field, const char* arg) {
    std::size_t length = std::strlen(arg);
    if (length >= static_cast<std::size_t>(name_size)) {
        std::fprintf(stderr, "marvilon: %.60s... is longer than %d characters; left out\n", arg,
                     name_size - 1);
        return false;
    }
    std::memcpy(field, arg, length + 1);
    return true;
}

// The screen says nothing when the music named on the command line cannot play; standard
// error says why, for the owner who wonders at the silence.
void explain_no_music(const char* name, std::int32_t size, bool not_midi) {
    if (not_midi) {
        std::fprintf(stderr,
                     "marvilon: the music %.200s is not a MIDI file the board plays; no music\n",
                     name);
    } else if (size < 0) {
        std::fprintf(stderr, "marvilon: the music %.200s cannot be opened; no music\n", name);
    } else if (size > midi_max_bytes) {
        std::fprintf(stderr,
                     "marvilon: the music %.200s is %ld bytes, more than the %ld the board "
                     "plays; no music\n",
                     name, static_cast<long>(size), static_cast<long>(midi_max_bytes));
    } else {
        std::fprintf(stderr, "marvilon: the music %.200s cannot be read; no music\n", name);
    }
}

// One key press: an extended key's scan code, which follows its 0, is read with it, so that it
// is not taken later as a key of its own.
int getkey() {
    int key = con_getch();
    if (key == 0) con_getch();
    return key;
}

// The size of a file, or -1 when it cannot be opened or measured.
std::int32_t file_size(const char* name) {
    std::FILE* file = file_fopen_read(name);
    if (file == nullptr) return -1;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    std::fclose(file);
    if (size < 0 || size > INT32_MAX) return -1;
    return static_cast<std::int32_t>(size);
}

// The owner's message from a line: its characters (as the line input keeps them), at most 31,
// one more than the prompt offers, as the box was always drawn.
void take_message(char* message, std::size_t size, const char* line) {
    std::size_t kept = 0;
    for (const char* p = line; *p != '\0' && kept < size - 1; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 32 && c != 127) message[kept++] = static_cast<char>(c);
    }
    message[kept] = '\0';
}

void contact_line(const char* text, bool last) {
    // "\r\n", ten spaces, the text, then spaces up to 46 characters after the "\r\n".
    char line[64] = "\r\n          ";
    std::size_t length = std::strlen(line);
    for (const char* p = text; *p != '\0' && length < 2 + 46; ++p) line[length++] = *p;
    while (length < 2 + 46) line[length++] = ' ';
    line[length] = '\0';
    con_cputs(line);
    if (last) con_cputs("\r\n");
}

}  // namespace

void run_set_farewell_hook(run_hook hook) { farewell_hook = hook; }

int marvilon_main(int argc, char** argv) {
    char libname[name_size] = {};
    char midname[name_size] = {};
    int handle = 0;
    int museflag = 1;
    std::int16_t museindex = 1;
    int midflag = 0;
    int vgaflag = 0;
    int sbflag = 0;
    int messflag = 0;
    char message[32] = {};
    int messnum = 0;
    int oldmode = 0;
    int newmode = 0;
    int textht = 16;
    int maxx = 0;
    int maxy = 0;
    int oldpic = 99;
    int fore = 15;  // the first slide's palette normally replaces both
    int back = 1;

    const LongOptions options = options_read(argc, argv);
    if (options.status >= 0) return options.status;

    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!options_for_dos(options, i, arg)) continue;
        if (std::strcmp(arg, "/s") == 0) {
            museflag = 0;
        } else if (std::strcmp(arg, "/v") == 0) {
            vgaflag = 1;
        } else if (std::strstr(arg, ".mid") != nullptr) {
            if (take_name(midname, arg)) {
                midflag = 1;
                museflag = 0;
            }
        } else if (std::strstr(arg, ".fgi") != nullptr) {
            take_name(libname, arg);
        }
    }

    if (std::strstr(libname, ".fgi") == nullptr) std::strcpy(libname, "marvilon.fgi");

    handle = fgi_open(libname);
    if (handle == 0) {
        con_printf("\nSorry, unable to locate or open %s\n", libname);
        return 1;
    }
    // Found its library, so this is the board's directory. One board at a time keeps its
    // notes here; the notes of an earlier run go into earlier-notes/ before this run could
    // write a note over them.
    const int holder = notes_take_directory();
    if (holder != 0) {
        if (holder > 0) {
            con_printf("\nAnother board (process %d) is running in this directory.\n", holder);
        } else {
            con_printf("\nAnother board is running in this directory.\n");
        }
        fgi_close(handle);
        return 1;
    }
    notes_keep_earlier();

    // Answered by a long option, the owner has said nobody waits at the keyboard.
    const bool attended = options.answer == OwnerAnswer::ask;
    StartWorx();
    if (AdlibDetect()) {
        sbflag = 1;
        if (LoadIBKFile("KAP.IBK") < 0) {
            con_printf("\nUnable to find KAP.IBK -- midi sounds better with this.\n\n");
            con_printf("   Press any key to continue.\n\n");
            if (attended) getkey();
        }
    }
    if (sbflag == 0) midflag = 0;
    if (midflag) {
        std::int32_t size = file_size(midname);
        int started = 0;
        if (size >= 0 && size <= midi_max_bytes) started = playmidi(midname, 1);
        midflag = started > 0 ? 1 : 0;
        if (!midflag) explain_no_music(midname, size, started < 0);
    }

    oldmode = fg_getmode();

    con_textcolor(15);
    con_textbackground(0);
    con_clrscr();
    if (options.answer == OwnerAnswer::message) {
        messflag = 1;
        // In the PC's characters, as the line read gives them: the slides draw code page 437.
        char text[1024] = {};
        con_text_of_host(options.message, text, sizeof text);
        take_message(message, sizeof message, text);
    }
    if (attended) {
        con_textbackground(1);
        con_gotoxy(20, 11);
        con_cputs("Do you want to leave a message? (y/n)");
        playvoc("message.voc", sbflag);
    }
    if (attended && getkey() == 'y') {
        con_textbackground(0);
        con_clrscr();
        con_textbackground(1);
        con_gotoxy(14, 11);
        con_cputs("Enter up to 30 characters:");
        con_gotoxy(14, 15);
        con_cputs("                              ");
        con_gotoxy(14, 15);
        char line[1024] = {};
        if (con_gets(line, sizeof line) != nullptr) {
            messflag = 1;
            take_message(message, sizeof message, line);
        }
        con_flushinput();
    }
    con_textbackground(0);
    con_clrscr();

    textht = 16;
    if (vgaflag == 0 && fg_svgainit(1) != 0) {
        newmode = 25;
    } else if (vgaflag == 0 && fg_testmode(22, 1) != 0) {
        newmode = 22;
    } else if (fg_testmode(19, 1) != 0) {
        newmode = 19;
        textht = 8;
    } else {
        con_printf("\nThis does not appear to be a standard VGA card.\n");
        // As at the end of a run: the library, then the music, then the kit that played it.
        fgi_close(handle);
        if (midflag) stopmidi();
        CloseWorx();
        return 1;
    }

    fg_setmode(newmode);
    fg_imagebuf(buffer, sizeof buffer);
    random_seed(static_cast<unsigned>(machine_calendar_seconds()));
    maxx = fg_getmaxx();
    maxy = fg_getmaxy();

    for (;;) {
        while (!con_kbhit()) {
            if (slide(handle, maxx, maxy, textht, messflag, message, museflag, &museindex, &oldpic,
                      &fore, &back) != 0) {
                break;
            }
        }
        if (getkey() != 27) break;
        playvoc("comingup.voc", sbflag);
        postit(messnum);
        messnum++;
        playvoc("tankyou.voc", sbflag);
        playvoc("mailbox.voc", sbflag);
    }

    fg_setmode(oldmode);
    fgi_close(handle);
    if (midflag) stopmidi();
    if (farewell_hook != nullptr) farewell_hook();
    playvoc("bye.voc", sbflag);
    CloseWorx();
    fg_reset();
    if (messnum != 0) getmess(messnum);

    con_textcolor(15);
    con_textbackground(1);
    con_cputs("\r\n        ");
    con_cputs("\r\n     To order additional images call or write:");
    contact_line("TALVIR MultiMedia", false);
    contact_line("1 Example Street", false);
    contact_line("Sampletown", false);
    contact_line("Tel. 000-000-0000", true);
    con_textbackground(0);
    notes_leave_directory();
    return 0;
}
