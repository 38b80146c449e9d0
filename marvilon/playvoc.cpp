// Voice cues: one Creative Voice File from the current directory, played on the Sound Blaster
// or the PC speaker until it ends or a key is waiting; the key is left for the caller.
#include "marvilon/playvoc.h"

#include <cstdio>
#include <cstdlib>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/soundkit.h"

// A speaker cue cut short by a key sounds on after playvoc returns; its image is kept until
// the next cue, when it has ended or the new cue has cut it off.
static char* speaker_image = nullptr;

static void release_speaker_image() {
    std::free(speaker_image);
    speaker_image = nullptr;
}

void playvoc(const char* file, int sbflag) {
    std::FILE* f = file_fopen_read(file);
    if (f == nullptr) return;
    long length = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
    std::fclose(f);
    if (length < 0 || length > 64000) return;

    char* image = LoadOneShot(file);
    if (image == nullptr) return;

    if (sbflag != 0) {
        DSPReset();
        if (PlayVOCBlock(image) == 0) {
            while (VOCPlaying() != 0) {
                if (con_kbhit() != 0) {
                    StopVOC();
                    break;
                }
                VOCPoll();
            }
        }
        DSPClose();
        std::free(image);
        return;
    }

    SetAudioMode(1);
    bool sounding = false;
    if (PlayPWMBlock(image) == 0) {
        while ((sounding = PWMPlaying() != 0) && con_kbhit() == 0) {
        }
    }
    release_speaker_image();  // the cue before, if any, has ended or was just cut off
    if (sounding) {
        speaker_image = image;
    } else {
        std::free(image);
    }
}
