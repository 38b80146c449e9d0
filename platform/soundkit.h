// The sound kit of the emulated PC: FM music from MIDI files, Sound Blaster samples and
// speaker samples, played in the background while the program polls. Sound images are
// blocks of the heap from LoadOneShot, released by the caller with free().
#pragma once

int StartWorx();               // called once, before any other operation
void CloseWorx();              // stops all sound; safe to call more than once
int AdlibDetect();             // nonzero when the FM synthesiser answers
int LoadIBKFile(const char* name);     // 0: bank loaded; negative: not loaded
char* LoadOneShot(const char* name);   // whole file, exactly its size; null when missing,
                                       // empty, 64 KiB or more, or memory is short
void SetChannelVolume(int channel, int volume);
void SetLoopMode(int mode);
int PlayMIDBlock(char* image);  // 0 playing; -1 a null image, -2 not a MIDI file (silent)
void StopSequence();
int DSPReset();
int PlayVOCBlock(char* image);  // 0, or -1 for a null image
int VOCPlaying();
void VOCPoll();
void StopVOC();
void DSPClose();
void SetAudioMode(int mode);    // 1: no music output
int PlayPWMBlock(char* image);  // 0, or -1 for a null image
int PWMPlaying();
